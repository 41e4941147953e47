// The read side of the object store client: bucket and object listings,
// metadata and downloads.
#include <charconv>
#include <optional>
#include <unordered_set>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/client/DriveS3ClientDetail.h"
#include "VabeKit/client/DriveS3XML.h"
#include "platform/tasks/Task.h"

namespace VabeKit {
namespace {

const std::string kEmptyHex(DriveSHA256::emptyHex);

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A key or prefix of a listing whose answer says EncodingType url: "+" is a
// blank, and each percent escape one byte. The bytes are the key itself, UTF-8
// or not: a key that is not UTF-8 stays those bytes, so that the listing's
// filter leaves it out and no other key, such as one really spelled with its
// escapes, can come to share its row. A store that said it encoded its keys
// and sent an escape that does not decode wrote an answer that cannot be read.
std::string decodedKey(const std::string& encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      const int high = i + 2 < encoded.size() ? hexValue(encoded[i + 1]) : -1;
      const int low = high < 0 ? -1 : hexValue(encoded[i + 2]);
      if (low < 0) throw DriveS3Error::malformed("ListObjectsV2");
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The whole text as a base-10 64-bit integer with an optional sign, else 0.
std::int64_t decimalOrZero(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return 0;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Digits only, as HTTP writes a length or a byte position; absent for anything else.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> childText(const XMLNode& node, const std::string& name) {
  if (const XMLNode* child = node.child(name)) return child->text;
  return std::nullopt;
}

DriveObject listedObject(const XMLNode& contents, std::string path) {
  DriveObject object;
  object.path = std::move(path);
  object.etag = unquoteEtag(childText(contents, "ETag").value_or(""));
  object.size = decimalOrZero(childText(contents, "Size").value_or(""));
  if (auto modified = childText(contents, "LastModified")) object.modified = ISO8601::parse(*modified);
  return object;
}

std::optional<std::string> header(const std::map<std::string, std::string>& headers, const std::string& name) {
  if (auto found = headers.find(name); found != headers.end()) return found->second;
  return std::nullopt;
}

}  // namespace

const std::set<std::string>& DriveS3Client::storedContentHeaders() {
  static const std::set<std::string> names{"cache-control", "content-disposition", "content-encoding",
                                           "content-language", "expires"};
  return names;
}

std::vector<std::string> DriveS3Client::listBuckets(std::stop_token stop) const {
  const auto request = signedRequest("GET", std::nullopt, {}, {}, kEmptyHex, true);
  DriveHTTPResponse response;
  try {
    response = transport_->send(request, DriveHTTPBody::none(), stop);
  } catch (...) {
    throw transportError(std::current_exception());
  }
  check(response);
  const auto root = XMLNode::parse(response.body);
  if (!root || root->name != "ListAllMyBucketsResult") throw DriveS3Error::malformed("ListBuckets");
  std::vector<std::string> names;
  if (const XMLNode* buckets = root->child("Buckets")) {
    for (const XMLNode* bucket : buckets->all("Bucket")) {
      if (auto name = childText(*bucket, "Name")) names.push_back(*name);
    }
  }
  return names;
}

DriveListPage DriveS3Client::list(const std::string& prefix, const std::optional<std::string>& delimiter,
                                  const std::optional<std::string>& continuation, int maxKeys,
                                  std::stop_token stop) const {
  DriveQuery query{{"list-type", "2"}, {"encoding-type", "url"}, {"max-keys", std::to_string(maxKeys)}};
  if (!prefix.empty()) query.emplace_back("prefix", prefix);
  if (delimiter) query.emplace_back("delimiter", *delimiter);
  if (continuation) query.emplace_back("continuation-token", *continuation);

  const auto response = send("GET", std::nullopt, query, {}, kEmptyHex, DriveHTTPBody::none(), stop);
  const auto root = XMLNode::parse(response.body);
  if (!root || root->name != "ListBucketResult") throw DriveS3Error::malformed("ListObjectsV2");

  // Keys come encoded only when the answer says so: a store that ignores the
  // request (s3rver does) sends them as they are, and a "%" or "+" in them stays.
  const bool encoded = childText(*root, "EncodingType") == "url";
  const auto keyOf = [encoded](const std::string& text) { return encoded ? decodedKey(text) : text; };
  DriveListPage page;
  for (const XMLNode* contents : root->all("Contents")) {
    if (auto key = childText(*contents, "Key")) page.objects.push_back(listedObject(*contents, keyOf(*key)));
  }
  for (const XMLNode* common : root->all("CommonPrefixes")) {
    if (auto folder = childText(*common, "Prefix")) page.folders.push_back(keyOf(*folder));
  }
  if (childText(*root, "IsTruncated") == "true") page.nextToken = childText(*root, "NextContinuationToken");
  return page;
}

void DriveS3Client::listEach(const std::string& prefix, const std::optional<std::string>& delimiter,
                             const std::function<void(DriveListPage&)>& onPage, std::stop_token stop) const {
  std::optional<std::string> token;
  // A store that hands out a token again would send the listing round in a circle.
  std::unordered_set<std::string> seen;
  do {
    platform::checkCancellation(stop);
    auto page = list(prefix, delimiter, token, listPageKeys, stop);
    token = std::move(page.nextToken);
    if (token && !seen.insert(*token).second) throw DriveS3Error::malformed("ListObjectsV2");
    onPage(page);
  } while (token);
}

DriveListPage DriveS3Client::listWhole(const std::string& prefix, const std::optional<std::string>& delimiter,
                                       std::stop_token stop) const {
  DriveListPage whole;
  listEach(
      prefix, delimiter,
      [&](DriveListPage& page) {
        whole.objects.insert(whole.objects.end(), std::make_move_iterator(page.objects.begin()),
                             std::make_move_iterator(page.objects.end()));
        whole.folders.insert(whole.folders.end(), std::make_move_iterator(page.folders.begin()),
                             std::make_move_iterator(page.folders.end()));
      },
      stop);
  return whole;
}

std::vector<DriveObject> DriveS3Client::listAll(const std::string& prefix, std::stop_token stop) const {
  return listWhole(prefix, std::nullopt, stop).objects;
}

DriveObject DriveS3Client::head(const std::string& path, std::stop_token stop) const {
  const auto response = send("HEAD", path, {}, {}, kEmptyHex, DriveHTTPBody::none(), stop);
  return object(path, response.headers);
}

DriveObject DriveS3Client::get(const std::string& path, const std::filesystem::path& to,
                               std::stop_token stop) const {
  const auto request = signedRequest("GET", path, {}, {}, kEmptyHex, false);
  DriveHTTPResponse response;
  try {
    response = transport_->download(request, to, stop);
  } catch (const std::filesystem::filesystem_error&) {
    // The download's own file on this machine (a full disk, say): no fault of the network.
    throw;
  } catch (...) {
    throw detail::transportFailureOf("GET", std::current_exception());
  }
  check(response);
  // The GET is unconditional, so only a 2xx answer put contents at `to`; a 304
  // passes the status check but wrote nothing, and must not read as fetched.
  if (response.status < 200 || response.status > 299) throw DriveS3Error::malformed("GetObject");
  DriveObject result = object(path, response.headers);
  try {
    // A proxy or a broken store may end the body early and still call it
    // whole: only bytes that add up to what the answer announced are the object.
    result.size = static_cast<std::int64_t>(std::filesystem::file_size(to));
    checkLength(response, result.size);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    throw;
  }
  return result;
}

void DriveS3Client::checkLength(const DriveHTTPResponse& response, std::int64_t received) {
  if (auto length = header(response.headers, "content-length")) {
    if (auto announced = wholeNumber(*length); announced && *announced != received)
      throw DriveS3Error::incomplete(received, *announced);
  }
  const auto range = header(response.headers, "content-range");
  if (!range) {
    if (response.status == 206) throw DriveS3Error::malformed("GetObject");
    return;
  }
  // "bytes FIRST-LAST/TOTAL", TOTAL "*" when unknown. The request asked for the
  // whole object, so the span must run from its first byte to its last.
  static constexpr std::string_view kUnit = "bytes ";
  const std::string_view text(*range);
  const auto dash = text.find('-'), slash = text.find('/');
  if (!text.starts_with(kUnit) || dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    throw DriveS3Error::malformed("GetObject");
  const auto firstGiven = wholeNumber(text.substr(kUnit.size(), dash - kUnit.size()));
  const auto lastGiven = wholeNumber(text.substr(dash + 1, slash - dash - 1));
  if (!firstGiven || !lastGiven || *lastGiven < *firstGiven) throw DriveS3Error::malformed("GetObject");
  const std::int64_t first = *firstGiven, last = *lastGiven;
  // The total, when the store knows it: past the last byte sent.
  const auto totalText = text.substr(slash + 1);
  const bool totalKnown = totalText != "*";
  std::int64_t total = last + 1;
  if (totalKnown) {
    const auto given = wholeNumber(totalText);
    if (!given || *given <= last) throw DriveS3Error::malformed("GetObject");
    total = *given;
  }
  const std::int64_t span = last - first + 1;
  if (span != received) throw DriveS3Error::incomplete(received, span);
  if (first != 0 || (totalKnown && total != span)) throw DriveS3Error::incomplete(received, total);
}

DriveObject DriveS3Client::object(const std::string& path, const std::map<std::string, std::string>& headers) {
  static constexpr std::string_view kMetaPrefix = "x-amz-meta-";
  static constexpr std::string_view kDownloadDisposition = "attachment; filename*=UTF-8''";
  DriveObject result;
  result.path = path;
  for (const auto& [name, value] : headers) {
    if (name.rfind(kMetaPrefix, 0) == 0 || storedContentHeaders().count(name)) result.metadata[name] = value;
  }
  if (auto disposition = result.metadata.find("content-disposition");
      disposition != result.metadata.end() && disposition->second.rfind(kDownloadDisposition, 0) == 0) {
    result.metadata.erase(disposition);
  }
  result.etag = unquoteEtag(header(headers, "etag").value_or(""));
  result.size = decimalOrZero(header(headers, "content-length").value_or(""));
  if (auto modified = header(headers, "last-modified")) result.modified = S3Time::parseHTTP(*modified);
  result.mimeType = header(headers, "content-type");
  return result;
}

}  // namespace VabeKit
