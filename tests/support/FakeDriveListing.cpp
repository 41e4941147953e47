// The read side of the fake Drive endpoint: the bucket list, object listings (v1 and v2) and the
// change feed.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "VabeKit/model/DriveDigest.h"
#include "support/FakeDriveS3.h"
#include "support/FakeDriveXML.h"

namespace testsupport::fake {

namespace {

// Answers read requests in three steps: check the query, ask the Store for one page, and write it
// as XML, or as JSON for the change feed. A bad parameter returns an error before the Store is
// asked. Store and bucket are const here, and no paging state is kept between requests: a
// continuation token carries the key at which the next page starts. In one of its modes the change
// feed hands the request on to the object listing.
constexpr const char* ownerId = "fake-drive-owner";
constexpr const char* tokenMark = "t1-";

// Takes the text as a number only if all of it is one: "", "12a" and " 5" give nothing, and so
// does a value too large for 64 bits. A minus is accepted, so callers refuse negative values
// themselves.
std::optional<std::int64_t> parseCount(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "url" encoding of listed keys: every byte but the unreserved ones escaped, blanks as "+".
std::string listed(const std::string& text, bool urlEncoded) {
  if (!urlEncoded) return text;
  std::string encoded = uriEncode(text);
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // uriEncode writes a blank as %20, which becomes a plus here: "a b" goes out as "a+b". A key
    // that holds the text %20 is not caught, as its percent sign has become %25 by then.
    if (encoded.compare(i, 3, "%20") == 0) {
      out += '+';
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

// Hex lets a key with any bytes pass as plain text: "a/b" becomes "t1-612f62".
std::string continuationToken(const std::string& startKey) {
  return tokenMark + VabeKit::lowercaseHex(reinterpret_cast<const std::uint8_t*>(startKey.data()), startKey.size());
}

std::optional<std::string> startOfToken(const std::string& token) {
  std::string mark = tokenMark;
  // The mark is tested first, so the subtraction cannot go below zero; an odd number of digits
  // cannot be whole bytes.
  if (token.rfind(mark, 0) != 0 || (token.size() - mark.size()) % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = mark.size(); i < token.size(); i += 2) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(token.data() + i, token.data() + i + 2, value, 16);
    // from_chars stops at the first character it cannot use, so "6g" parses as 6; the end check
    // refuses it.
    if (error != std::errc() || end != token.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

void writeContents(XMLWriter& xml, const FakeDriveObject& object, bool urlEncoded, bool withOwner) {
  xml.open("Contents");
  xml.element("Key", listed(object.key, urlEncoded));
  xml.element("LastModified", isoDate(object.lastModified));
  xml.element("ETag", "\"" + object.etag + "\"");
  xml.element("Size", std::to_string(object.content.size()));
  if (withOwner) xml.open("Owner").element("ID", ownerId).element("DisplayName", ownerId).close();
  xml.element("StorageClass", "STANDARD");
  xml.close();
}

Answer xmlAnswer(std::string body) {
  Answer answer;
  answer.contentType = "application/xml";
  answer.body = std::move(body);
  return answer;
}

}  // namespace

// A null `only` lists every bucket; otherwise a bucket must be named in it, so an empty list shows
// none.
Answer listBuckets(const Exchange&, const Store& store, const std::vector<std::string>* only) {
  XMLWriter xml("ListAllMyBucketsResult");
  xml.open("Owner").element("ID", ownerId).element("DisplayName", ownerId).close();
  xml.open("Buckets");
  for (const auto& [name, bucket] : store.buckets) {
    if (only && std::find(only->begin(), only->end(), name) == only->end()) continue;
    xml.open("Bucket").element("Name", name).element("CreationDate", isoDate(bucket.created)).close();
  }
  xml.close();
  return xmlAnswer(xml.finish());
}

Answer listObjects(const Exchange& exchange, const Bucket& bucket, const Store& store,
                   const FakeDriveSettings& settings) {
  // The parameter's presence selects v2; without it the request is v1, which pages by marker.
  const bool v2 = exchange.has("list-type");
  if (v2 && exchange.value("list-type") != "2") {
    return errorAnswer(exchange, 400, "InvalidArgument", "Invalid List Type specified in Request");
  }
  const std::string encoding = exchange.value("encoding-type");
  if (exchange.has("encoding-type") && encoding != "url") {
    return errorAnswer(exchange, 400, "InvalidArgument", "Invalid Encoding Method specified in Request");
  }
  const bool urlEncoded = encoding == "url";

  ListingRequest request;
  request.prefix = exchange.value("prefix");
  request.delimiter = exchange.value("delimiter");
  std::int64_t maxKeys = 1000;
  if (exchange.has("max-keys")) {
    auto parsed = parseCount(exchange.value("max-keys"));
    // A negative count has to stop here: the cast to size_t below would make it huge.
    if (!parsed || *parsed < 0) {
      return errorAnswer(exchange, 400, "InvalidArgument", "Provided max-keys not an integer or within integer range");
    }
    maxKeys = *parsed;
  }
  // The smallest of the wish, 1000 and the configured cap wins: 5000 with a cap of 7 gives 7. A
  // cap of 0 counts as 1, but a request for 0 keys stays 0.
  maxKeys = std::min<std::int64_t>({maxKeys, 1000, static_cast<std::int64_t>(std::max<std::size_t>(settings.maxKeysCap, 1))});
  request.maxKeys = static_cast<std::size_t>(maxKeys);

  if (v2) {
    // A token wins over start-after, which a client may repeat on later pages.
    if (exchange.has("continuation-token")) {
      request.startAt = startOfToken(exchange.value("continuation-token"));
      if (!request.startAt) {
        return errorAnswer(exchange, 400, "InvalidArgument", "The continuation token provided is incorrect");
      }
    } else if (exchange.has("start-after")) {
      request.startAfter = exchange.value("start-after");
    }
  } else if (exchange.has("marker")) {
    request.startAfter = exchange.value("marker");
  }

  ListingPage page = store.list(bucket, request);
  const bool withOwner = !v2 || exchange.value("fetch-owner") == "true";

  XMLWriter xml("ListBucketResult");
  xml.element("Name", exchange.bucket);
  xml.element("Prefix", listed(request.prefix, urlEncoded));
  if (v2) {
    if (exchange.has("start-after")) xml.element("StartAfter", listed(exchange.value("start-after"), urlEncoded));
    if (exchange.has("continuation-token")) xml.element("ContinuationToken", exchange.value("continuation-token"));
    if (page.truncated) xml.element("NextContinuationToken", continuationToken(page.nextStart));
    // Folded prefixes count too: two objects and three prefixes make 5.
    xml.element("KeyCount", std::to_string(page.objects.size() + page.commonPrefixes.size()));
  } else {
    xml.element("Marker", listed(exchange.value("marker"), urlEncoded));
    // A v1 client sends this back as marker, where it becomes startAfter.
    if (page.truncated) xml.element("NextMarker", listed(page.lastItem, urlEncoded));
  }
  xml.element("MaxKeys", std::to_string(request.maxKeys));
  if (exchange.has("delimiter")) xml.element("Delimiter", listed(request.delimiter, urlEncoded));
  xml.element("IsTruncated", page.truncated ? "true" : "false");
  if (urlEncoded) xml.element("EncodingType", "url");
  for (const FakeDriveObject* object : page.objects) writeContents(xml, *object, urlEncoded, withOwner);
  for (const auto& prefix : page.commonPrefixes) {
    xml.open("CommonPrefixes").element("Prefix", listed(prefix, urlEncoded)).close();
  }
  return xmlAnswer(xml.finish());
}

Answer changeFeed(const Exchange& exchange, const Bucket& bucket, const Store& store,
                  const FakeDriveSettings& settings) {
  // All modes but the last two answer as a service without a change feed would, before since and
  // max are looked at.
  switch (settings.feedMode) {
    case FakeFeedMode::notFoundHtml: {
      Answer answer;
      answer.status = 404;
      answer.contentType = "text/html";
      answer.body = "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>";
      return answer;
    }
    case FakeFeedMode::badRequest:
      return errorAnswer(exchange, 400, "InvalidArgument", "Unknown query parameter: changes");
    case FakeFeedMode::methodNotAllowed:
      return errorAnswer(exchange, 405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
    case FakeFeedMode::notImplemented:
      return errorAnswer(exchange, 501, "NotImplemented", "A header you provided implies functionality that is not implemented");
    case FakeFeedMode::plainListing: {
      // Acts like a server that ignores unknown parameters. With the query cleared this is the
      // first page of a v1 listing of the whole bucket, with default limits.
      Exchange plain = exchange;
      plain.query.clear();
      return listObjects(plain, bucket, store, settings);
    }
    case FakeFeedMode::available:
    case FakeFeedMode::noContentType:
      break;
  }

  std::int64_t since = 0;
  std::int64_t max = 1000;
  if (exchange.has("since")) {
    auto parsed = parseCount(exchange.value("since"));
    if (!parsed || *parsed < 0) return errorAnswer(exchange, 400, "InvalidArgument", "since must be a position");
    since = *parsed;
  }
  if (exchange.has("max")) {
    auto parsed = parseCount(exchange.value("max"));
    if (!parsed || *parsed < 0) return errorAnswer(exchange, 400, "InvalidArgument", "max must be a count");
    max = std::min<std::int64_t>(*parsed, 1000);
  }
  FeedPage page = store.feed(bucket, since, static_cast<std::size_t>(max));

  const FakeFeedShape& shape = settings.feedShape;
  // With numbersAsText 12 goes out as "12"; seq, size_bytes, next and head go through here.
  auto number = [&](std::int64_t value) {
    return shape.numbersAsText ? nlohmann::json(std::to_string(value)) : nlohmann::json(value);
  };
  // Made as an array so that a page without changes gives [] and not null.
  nlohmann::json rows = nlohmann::json::array();
  for (const FakeDriveChange* change : page.changes) {
    nlohmann::json row;
    row["seq"] = number(change->seq);
    row["kind"] = change->kind;
    // A row listed in unreadableRows goes out without its path.
    if (!shape.unreadableRows.count(change->seq)) row["path"] = change->path;
    // Absent optional fields are left out and not sent as null.
    if (change->fromPath) row["from_path"] = *change->fromPath;
    if (shape.objectFields) {
      if (change->etag) row["etag"] = shape.quotedEtags ? "\"" + *change->etag + "\"" : *change->etag;
      if (change->sizeBytes) row["size_bytes"] = number(*change->sizeBytes);
      if (change->mimeType) row["mime_type"] = *change->mimeType;
    }
    if (change->fileId) row["file_id"] = *change->fileId;
    if (change->versionId) row["version_id"] = *change->versionId;
    rows.push_back(std::move(row));
  }
  nlohmann::json body;
  body["changes"] = std::move(rows);
  if (shape.next) body[shape.nextKey] = number(page.next);
  if (shape.hasMore) body["has_more"] = page.hasMore;
  if (shape.head) body["head"] = number(page.head);

  Answer answer;
  // A path may hold bytes that are not UTF-8; with `replace` dump writes a substitute character,
  // where the default would throw.
  answer.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (settings.feedMode == FakeFeedMode::noContentType) {
    answer.hasContentType = false;
  } else {
    answer.contentType = "application/json; charset=utf-8";
  }
  return answer;
}

}  // namespace testsupport::fake
