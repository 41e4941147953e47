// The write side of the fake Drive endpoint and the request dispatch: objects, multipart uploads,
// copies, deletes, batch deletes and the service move.
#include "support/FakeDriveS3.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>

#include "support/FakeDriveXML.h"

namespace testsupport::fake {

namespace {

// Turns one parsed request into one Answer. handleS3 sorts it by account, bucket or object level,
// and the level functions pick the operation from the method and the query flags, in an order that
// matters. Operations make their checks first and change the Store last, so a refused request
// leaves it as it was. Multipart uploads span requests: they wait in store.uploads from
// createUpload on, collect parts, and become an object or are dropped. FakeDriveSettings decides
// which conditions are honoured and which refusals are played.
constexpr std::size_t maxKeyBytes = 1024;
constexpr std::size_t maxBatch = 1000;

// Besides x-amz-meta- headers, metadataFrom keeps these with the object. The names are lower case
// because they are compared byte for byte with headerNames. Content-Type is not among them, as it
// has a field of its own.
const std::set<std::string>& storedContentHeaders() {
  static const std::set<std::string> names{"cache-control", "content-disposition", "content-encoding",
                                           "content-language", "expires"};
  return names;
}

std::string trim(const std::string& text) {
  auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Brings an ETag to the bare form the store keeps: W/"abc" and "abc" both become abc.
std::string bareEtag(std::string tag) {
  tag = trim(tag);
  if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
  // The size check keeps a lone quote from being taken for both the opening and the closing one.
  if (tag.size() > 1 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
  return tag;
}

// An If-Match style list: "*" or etags, quoted or not, separated by commas.
bool listMatches(const std::string& list, const std::string& etag) {
  std::size_t start = 0;
  while (start <= list.size()) {
    auto cut = list.find(',', start);
    std::string item = trim(list.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    // Empty items are skipped, so a stray comma matches nothing. "*" matches whatever the ETag is;
    // that an object exists is for the caller to check.
    if (item == "*" || (!item.empty() && bareEtag(item) == etag)) return true;
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return false;
}

Answer preconditionFailed(const Exchange& exchange, const std::string& condition) {
  return errorAnswer(exchange, 412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold",
                     {{"Condition", condition}});
}

// The destination's If-Match / If-None-Match; nothing when the write may go on.
std::optional<Answer> writeConditions(const Exchange& exchange, const FakeDriveObject* existing,
                                      const FakeDriveSettings& settings) {
  // With the setting off, the headers are ignored, as by a service that does not know them.
  if (!settings.conditionalWrites) return std::nullopt;
  if (auto noneMatch = exchange.header("if-none-match")) {
    // If-None-Match: * thus means create but do not overwrite: it passes while the key is free and
    // gives 412 once an object is there.
    if (existing && listMatches(*noneMatch, existing->etag)) return preconditionFailed(exchange, "If-None-Match");
  }
  if (auto match = exchange.header("if-match")) {
    if (!existing) {
      // If-Match on a missing key has nothing to match. The setting 404 answers NoSuchKey; any
      // other value gives 412.
      if (settings.missingIfMatchStatus == 404) {
        return errorAnswer(exchange, 404, "NoSuchKey", "The specified key does not exist.", {{"Key", exchange.key}});
      }
      return preconditionFailed(exchange, "If-Match");
    }
    if (!listMatches(*match, existing->etag)) return preconditionFailed(exchange, "If-Match");
  }
  return std::nullopt;
}

// Goes through the request's headers and keeps those that belong to the object; signing, length
// and condition headers fall out at the first test.
Metadata metadataFrom(const Exchange& exchange) {
  Metadata metadata;
  for (const auto& name : exchange.headerNames) {
    if (name.rfind("x-amz-meta-", 0) != 0 && !storedContentHeaders().count(name)) continue;
    std::string value = exchange.header(name).value_or("");
    if (name == "content-encoding") {
      // aws-chunked describes the upload's framing, not the object.
      std::string kept;
      std::size_t start = 0;
      while (start <= value.size()) {
        auto cut = value.find(',', start);
        std::string item = trim(value.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (!item.empty() && item != "aws-chunked") kept += (kept.empty() ? "" : ",") + item;
        if (cut == std::string::npos) break;
        start = cut + 1;
      }
      // Nothing but aws-chunked was given, so the object gets no content-encoding at all.
      if (kept.empty()) continue;
      value = kept;
    }
    metadata[name] = value;
  }
  return metadata;
}

// An empty header counts as a missing one, and both get S3's default type.
std::string contentTypeFrom(const Exchange& exchange) {
  auto type = exchange.header("content-type");
  return type && !type->empty() ? *type : "binary/octet-stream";
}

// The pointer leads into the bucket's map and is null when the key is missing; it must not be used
// once the object is erased.
const FakeDriveObject* find(const Bucket& bucket, const std::string& key) {
  auto found = bucket.objects.find(key);
  return found == bucket.objects.end() ? nullptr : &found->second;
}

Answer xmlAnswer(std::string body) {
  Answer answer;
  answer.contentType = "application/xml";
  answer.body = std::move(body);
  return answer;
}

Answer emptyAnswer(int status) {
  Answer answer;
  answer.status = status;
  answer.contentType.clear();
  return answer;
}

Answer noSuchKey(const Exchange& exchange, const std::string& key) {
  return errorAnswer(exchange, 404, "NoSuchKey", "The specified key does not exist.", {{"Key", key}});
}

Answer noSuchUpload(const Exchange& exchange) {
  return errorAnswer(exchange, 404, "NoSuchUpload",
                     "The specified upload does not exist. The upload ID may be invalid, or the upload may have been "
                     "aborted or completed.");
}

Answer keyTooLong(const Exchange& exchange) {
  return errorAnswer(exchange, 400, "KeyTooLongError", "Your key is too long");
}

Answer malformedXML(const Exchange& exchange) {
  return errorAnswer(exchange, 400, "MalformedXML",
                     "The XML you provided was not well-formed or did not validate against our published schema");
}

// The object named by x-amz-copy-source ("/bucket/key" or "bucket/key", percent-encoded).
struct CopySource {
  // One of the two is set: the object, borrowed from the store, or the refusal to send back.
  const FakeDriveObject* object = nullptr;
  std::optional<Answer> refusal;
};

CopySource copySource(const Exchange& exchange, const Store& store) {
  std::string raw = exchange.header("x-amz-copy-source").value_or("");
  // The cut comes before the decoding: a question mark that belongs to the key arrives as %3F and
  // must survive.
  auto question = raw.find('?');
  if (question != std::string::npos) raw.erase(question);  // a versionId; every object has one version here
  std::string source = percentDecode(raw, false);
  if (!source.empty() && source.front() == '/') source.erase(0, 1);
  auto slash = source.find('/');
  // Only the first slash divides: "docs/dir one/b.txt" is bucket docs and key "dir one/b.txt".
  // Refused are a missing slash, an empty bucket and an empty key.
  if (slash == std::string::npos || slash == 0 || slash + 1 == source.size()) {
    return {nullptr, errorAnswer(exchange, 400, "InvalidArgument", "Copy Source must mention the source bucket and key: sourcebucket/sourcekey")};
  }
  const Bucket* bucket = store.bucket(source.substr(0, slash));
  if (!bucket) return {nullptr, errorAnswer(exchange, 404, "NoSuchBucket", "The specified bucket does not exist")};
  const FakeDriveObject* object = find(*bucket, source.substr(slash + 1));
  if (!object) return {nullptr, noSuchKey(exchange, source.substr(slash + 1))};
  if (auto match = exchange.header("x-amz-copy-source-if-match")) {
    if (!listMatches(*match, object->etag)) return {nullptr, preconditionFailed(exchange, "x-amz-copy-source-If-Match")};
  }
  // On a copy source this gives 412, whereas a GET answers the same condition with 304.
  if (auto noneMatch = exchange.header("x-amz-copy-source-if-none-match")) {
    if (listMatches(*noneMatch, object->etag)) {
      return {nullptr, preconditionFailed(exchange, "x-amz-copy-source-If-None-Match")};
    }
  }
  return {object, std::nullopt};
}

// What a Range header asks of an object of `size` bytes, as S3 reads it: one range,
// "bytes=first-last", "bytes=first-" or "bytes=-suffix". One asking for several ranges is ignored:
// the whole object goes out. (A header the HTTP library cannot read at all, such as "bytes=5-2",
// it refuses itself with a bare 416 before the endpoint sees the request.)
struct ByteRange {
  enum class Kind { whole, part, unsatisfiable };
  // Starting as `whole` makes `return {}` below mean: ignore the header. offset and length count
  // for `part` alone.
  Kind kind = Kind::whole;
  std::size_t offset = 0, length = 0;
};

std::optional<std::size_t> decimal(const std::string& text) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// For 10 bytes: "bytes=2-4" is offset 2, length 3; "bytes=8-99" is cut to offset 8, length 2;
// "bytes=-3" is offset 7, length 3; "bytes=10-" is unsatisfiable. A header in another unit or form
// is ignored.
ByteRange byteRangeOf(const std::string& header, std::size_t size) {
  using Kind = ByteRange::Kind;
  const std::string prefix = "bytes=";
  std::string spec = trim(header);
  if (spec.compare(0, prefix.size(), prefix) != 0) return {};
  spec = trim(spec.substr(prefix.size()));
  const auto dash = spec.find('-');
  if (dash == std::string::npos || spec.find(',') != std::string::npos) return {};
  const std::string firstText = trim(spec.substr(0, dash)), lastText = trim(spec.substr(dash + 1));
  if (firstText.empty()) {  // the last bytes
    auto suffix = decimal(lastText);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {Kind::unsatisfiable};
    // A suffix longer than the object is cut to it, so -50 of 10 bytes is all ten, still sent as a
    // part.
    const std::size_t length = std::min(*suffix, size);
    return {Kind::part, size - length, length};
  }
  auto first = decimal(firstText);
  if (!first) return {};
  std::size_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    auto given = decimal(lastText);
    // Compared before the cut to the object's end: for 10 bytes, 12-15 must reach the test for
    // unsatisfiable below, while a cut end of 9 would make it look backwards.
    if (!given || *given < *first) return {};
    last = std::min(*given, last);
  }
  // Past this test first lies inside the object and is no greater than last, so the length is at
  // least 1. An empty object ends here too.
  if (*first >= size) return {Kind::unsatisfiable};
  return {Kind::part, *first, last - *first + 1};
}

// The object's bytes as a GET sends them (a HEAD announces their length and sends none), the
// range asked for when there is one.
Answer objectAnswer(const Exchange& exchange, const FakeDriveObject& object) {
  const std::size_t size = object.content.size();
  ByteRange range;
  if (auto header = exchange.header("range")) range = byteRangeOf(*header, size);
  if (range.kind == ByteRange::Kind::unsatisfiable) {
    Answer answer = errorAnswer(exchange, 416, "InvalidRange", "The requested range is not satisfiable",
                                {{"RangeRequested", exchange.header("range").value_or("")},
                                 {"ActualObjectSize", std::to_string(size)}});
    answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return answer;
  }
  Answer answer;
  answer.contentType = object.contentType;
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  answer.headers.emplace_back("ETag", "\"" + object.etag + "\"");
  answer.headers.emplace_back("Last-Modified", httpDate(object.lastModified));
  for (const auto& [name, value] : object.metadata) answer.headers.emplace_back(name, value);
  // The bytes go out through object, offset and length and not through body, so a range needs no
  // copy cut from the content.
  answer.object = object.content.shared();
  answer.length = size;
  if (range.kind == ByteRange::Kind::part) {
    answer.status = 206;
    answer.offset = range.offset;
    answer.length = range.length;
    // The last position is inclusive: offset 2 and length 3 of 10 bytes read "bytes 2-4/10".
    answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.offset) + "-" +
                                                     std::to_string(range.offset + range.length - 1) + "/" +
                                                     std::to_string(size));
  }
  return answer;
}

// Serves GET and HEAD alike. If-Match is tested before If-None-Match, so when both fail the answer
// is 412 and not 304.
Answer getObject(const Exchange& exchange, const Bucket& bucket) {
  const FakeDriveObject* object = find(bucket, exchange.key);
  if (!object) return noSuchKey(exchange, exchange.key);
  if (auto match = exchange.header("if-match"); match && !listMatches(*match, object->etag)) {
    return preconditionFailed(exchange, "If-Match");
  }
  if (auto noneMatch = exchange.header("if-none-match"); noneMatch && listMatches(*noneMatch, object->etag)) {
    Answer answer = emptyAnswer(304);
    answer.headers.emplace_back("ETag", "\"" + object->etag + "\"");
    return answer;
  }
  return objectAnswer(exchange, *object);
}

Answer putObject(const Exchange& exchange, Store& store, Bucket& bucket, const FakeDriveSettings& settings,
                 platform::Date now) {
  if (exchange.key.size() > maxKeyBytes) return keyTooLong(exchange);
  if (auto refused = writeConditions(exchange, find(bucket, exchange.key), settings)) return *refused;
  FakeDriveObject object;
  object.key = exchange.key;
  object.content = exchange.body;
  // The ETag of a single upload is the MD5 of its content in hex, which clients can compare with
  // their own.
  object.etag = md5Hex(object.content);
  object.contentType = contentTypeFrom(exchange);
  object.metadata = metadataFrom(exchange);
  object.lastModified = now;
  const FakeDriveObject& stored = store.write(bucket, std::move(object), true);
  Answer answer = emptyAnswer(200);
  answer.headers.emplace_back("ETag", "\"" + stored.etag + "\"");
  return answer;
}

Answer copyObject(const Exchange& exchange, Store& store, Bucket& bucket, const FakeDriveSettings& settings,
                  platform::Date now) {
  if (exchange.key.size() > maxKeyBytes) return keyTooLong(exchange);
  CopySource source = copySource(exchange, store);
  if (source.refusal) return *source.refusal;
  std::string directive = exchange.header("x-amz-metadata-directive").value_or("COPY");
  if (directive != "COPY" && directive != "REPLACE") {
    return errorAnswer(exchange, 400, "InvalidArgument", "Unknown metadata directive.");
  }
  const FakeDriveObject* existing = find(bucket, exchange.key);
  // Both pointers lead into the same store, so equal pointers mean a copy onto itself. With
  // REPLACE that is allowed, as a way to change the metadata. A missing destination is null and
  // cannot equal the source.
  if (existing == source.object && directive == "COPY") {
    return errorAnswer(exchange, 400, "InvalidRequest",
                       "This copy request is illegal because it is trying to copy an object to itself without changing "
                       "the object's metadata, storage class, website redirect location or encryption attributes.");
  }
  if (auto refused = writeConditions(exchange, existing, settings)) return *refused;
  FakeDriveObject object;
  object.key = exchange.key;
  // The new object is complete before the write, which may replace the very object that source
  // points at.
  object.content = source.object->content;
  // Computed from the content and not taken over: a copy of a multipart object whose ETag ends in
  // -2 gets a plain MD5.
  object.etag = md5Hex(object.content);
  if (directive == "COPY") {
    object.contentType = source.object->contentType;
    object.metadata = source.object->metadata;
  } else {
    object.contentType = contentTypeFrom(exchange);
    object.metadata = metadataFrom(exchange);
  }
  object.lastModified = now;
  const FakeDriveObject& stored = store.write(bucket, std::move(object), true);
  XMLWriter xml("CopyObjectResult");
  xml.element("LastModified", isoDate(stored.lastModified)).element("ETag", "\"" + stored.etag + "\"");
  return xmlAnswer(xml.finish());
}

// The id alone is not enough: bucket and key must be those the upload was begun with, or the
// caller answers NoSuchUpload.
Upload* findUpload(const Exchange& exchange, Store& store) {
  auto found = store.uploads.find(exchange.value("uploadId"));
  if (found == store.uploads.end()) return nullptr;
  Upload& upload = found->second;
  return upload.bucket == exchange.bucket && upload.key == exchange.key ? &upload : nullptr;
}

Answer createUpload(const Exchange& exchange, Store& store, platform::Date now) {
  if (exchange.key.size() > maxKeyBytes) return keyTooLong(exchange);
  std::string id = store.newUploadId();
  // Content type and metadata come from this request, as the parts bring none; completeUpload
  // copies them to the object. Write conditions are not looked at until then.
  store.uploads[id] =
      Upload{exchange.bucket, exchange.key, contentTypeFrom(exchange), metadataFrom(exchange), {}, now};
  XMLWriter xml("InitiateMultipartUploadResult");
  xml.element("Bucket", exchange.bucket).element("Key", exchange.key).element("UploadId", id);
  return xmlAnswer(xml.finish());
}

Answer uploadPart(const Exchange& exchange, Store& store, platform::Date now) {
  int number = 0;
  const std::string text = exchange.value("partNumber");
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < 1 || number > 10000) {
    return errorAnswer(exchange, 400, "InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive");
  }
  Upload* upload = findUpload(exchange, store);
  if (!upload) return noSuchUpload(exchange);

  if (!exchange.header("x-amz-copy-source")) {
    Part part{exchange.body, md5Hex(exchange.body)};
    Answer answer = emptyAnswer(200);
    answer.headers.emplace_back("ETag", "\"" + part.etag + "\"");
    // A part sent again under the same number replaces the earlier one. The move empties `part`,
    // so its ETag is read before.
    upload->parts[number] = std::move(part);
    return answer;
  }

  CopySource source = copySource(exchange, store);
  if (source.refusal) return *source.refusal;
  std::string content = source.object->content.str();
  // Both ends are required and must lie inside the object; unlike a GET range this one is not cut
  // to fit. "bytes=0-4" gives 5 bytes. Without the header the whole source becomes the part.
  if (auto range = exchange.header("x-amz-copy-source-range")) {
    unsigned long long first = 0, last = 0;
    if (std::sscanf(range->c_str(), "bytes=%llu-%llu", &first, &last) != 2 || first > last ||
        last >= content.size()) {
      return errorAnswer(exchange, 400, "InvalidArgument", "The x-amz-copy-source-range value must be of the form bytes=first-last within the object");
    }
    content = content.substr(first, last - first + 1);
  }
  Part part{content, md5Hex(content)};
  XMLWriter xml("CopyPartResult");
  xml.element("LastModified", isoDate(now)).element("ETag", "\"" + part.etag + "\"");
  upload->parts[number] = std::move(part);
  return xmlAnswer(xml.finish());
}

// The client's list decides: parts are joined in its order, and stored parts it leaves out are
// dropped with the upload. Every check comes before the erase, so after a refusal the client can
// correct the list and try again.
Answer completeUpload(const Exchange& exchange, Store& store, Bucket& bucket, const FakeDriveSettings& settings,
                      platform::Date now) {
  Upload* upload = findUpload(exchange, store);
  if (!upload) return noSuchUpload(exchange);
  auto document = parseXML(exchange.body);
  if (!document || document->name != "CompleteMultipartUpload") return malformedXML(exchange);
  auto listed = document->all("Part");
  if (listed.empty()) return malformedXML(exchange);

  std::vector<const Part*> parts;
  int previous = 0;
  for (const XMLElement* entry : listed) {
    std::string text = trim(entry->childText("PartNumber"));
    int number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return malformedXML(exchange);
    // Starting from 0, this refuses zero, negative and repeated numbers as well as a wrong order.
    // Gaps are allowed: 1, 3 passes, 2, 2 does not.
    if (number <= previous) {
      return errorAnswer(exchange, 400, "InvalidPartOrder",
                         "The list of parts was not in ascending order. Parts must be ordered by part number.");
    }
    previous = number;
    auto stored = upload->parts.find(number);
    // The ETag may come quoted or bare. Comparing it catches a part that was replaced after the
    // client noted its ETag.
    if (stored == upload->parts.end() || bareEtag(entry->childText("ETag")) != stored->second.etag) {
      return errorAnswer(exchange, 400, "InvalidPart",
                         "One or more of the specified parts could not be found. The part may not have been uploaded, "
                         "or the specified entity tag may not match the part's entity tag.",
                         {{"PartNumber", std::to_string(number)}});
    }
    parts.push_back(&stored->second);
  }
  // The last part may be of any size: 8 MiB and 1 MiB pass with a minimum of 5 MiB, the other way
  // round they do not.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i]->content.size() < settings.minPartSize) {
      return errorAnswer(exchange, 400, "EntityTooSmall", "Your proposed upload is smaller than the minimum allowed object size.");
    }
  }
  // The conditions are tried against the object that exists now, not the one at the start of the
  // upload.
  if (auto refused = writeConditions(exchange, find(bucket, exchange.key), settings)) return *refused;

  FakeDriveObject object;
  object.key = exchange.key;
  std::string content, digests;
  for (const Part* part : parts) {
    content += part->content;
    // Raw 16-byte digests, not hex: the ETag is the MD5 of these joined, then a dash and the
    // number of parts. Two parts give the MD5 of 32 bytes and "-2".
    digests += md5Raw(part->content);
  }
  object.content = std::move(content);
  object.etag = md5Hex(digests) + "-" + std::to_string(parts.size());
  object.contentType = upload->contentType;
  object.metadata = upload->metadata;
  object.lastModified = now;
  // This frees the upload and the parts pointed at, so whatever the object needs has been copied
  // by now.
  store.uploads.erase(exchange.value("uploadId"));
  const FakeDriveObject& stored = store.write(bucket, std::move(object), true);

  XMLWriter xml("CompleteMultipartUploadResult");
  xml.element("Location", exchange.resource)
      .element("Bucket", exchange.bucket)
      .element("Key", exchange.key)
      .element("ETag", "\"" + stored.etag + "\"");
  return xmlAnswer(xml.finish());
}

// ListMultipartUploads: the bucket's unfinished uploads, under the prefix when one is given, in
// key order (one page: tests hold few).
Answer listUploads(const Exchange& exchange, const Store& store) {
  const std::string prefix = exchange.value("prefix");
  std::vector<std::pair<std::string, std::string>> open;  // key, id
  for (const auto& [id, upload] : store.uploads) {
    if (upload.bucket == exchange.bucket && upload.key.compare(0, prefix.size(), prefix) == 0)
      open.emplace_back(upload.key, id);
  }
  std::sort(open.begin(), open.end());
  XMLWriter xml("ListMultipartUploadsResult");
  xml.element("Bucket", exchange.bucket).element("Prefix", prefix).element("IsTruncated", "false");
  for (const auto& [key, id] : open) {
    xml.open("Upload")
        .element("Key", key)
        .element("UploadId", id)
        .element("Initiated", isoDate(store.uploads.at(id).initiated))
        .close();
  }
  return xmlAnswer(xml.finish());
}

Answer abortUpload(const Exchange& exchange, Store& store) {
  if (!findUpload(exchange, store)) return noSuchUpload(exchange);
  std::string id = exchange.value("uploadId");
  store.uploads.erase(id);
  // The id is kept on record after the upload is gone; a second abort finds no upload and gets
  // NoSuchUpload.
  store.aborted.push_back(id);
  return emptyAnswer(204);
}

Answer deleteObject(const Exchange& exchange, Store& store, Bucket& bucket, const FakeDriveSettings& settings) {
  const FakeDriveObject* existing = find(bucket, exchange.key);
  // With the setting off, If-Match is ignored and the delete goes ahead.
  if (settings.conditionalDeletes) {
    if (auto match = exchange.header("if-match")) {
      if (!existing) {
        if (settings.missingIfMatchStatus == 404) return noSuchKey(exchange, exchange.key);
        return preconditionFailed(exchange, "If-Match");
      }
      if (!listMatches(*match, existing->etag)) return preconditionFailed(exchange, "If-Match");
    }
  }
  // Reached for a missing key as well: without a condition, deleting what is not there answers
  // 204, as S3 does.
  store.erase(bucket, exchange.key, "delete", true);
  return emptyAnswer(204);
}

Answer deleteBatch(const Exchange& exchange, Store& store, Bucket& bucket, const FakeDriveSettings& settings) {
  // As S3 does, a batch delete must carry a digest of its body (checked against it elsewhere).
  const bool digested = std::any_of(exchange.headerNames.begin(), exchange.headerNames.end(), [](const std::string& name) {
    return name == "content-md5" || name.rfind("x-amz-checksum-", 0) == 0;
  });
  if (!digested) return errorAnswer(exchange, 400, "InvalidRequest", "Missing required header for this request: Content-Md5");
  auto document = parseXML(exchange.body);
  if (!document || document->name != "Delete") return malformedXML(exchange);
  auto entries = document->all("Object");
  if (entries.empty() || entries.size() > maxBatch) return malformedXML(exchange);
  // All keys are collected before the first delete, so a malformed entry late in the list deletes
  // nothing.
  std::vector<std::string> keys;
  for (const XMLElement* entry : entries) {
    const XMLElement* key = entry->child("Key");
    if (!key) return malformedXML(exchange);
    keys.push_back(key->text);
  }
  const bool quiet = trim(document->childText("Quiet")) == "true";
  XMLWriter xml("DeleteResult");
  for (const auto& key : keys) {
    // A key the settings mark as failing stays in the bucket and is reported with its code, while
    // the rest of the batch goes on. The answer as a whole is still a success, so a client has to
    // read the list.
    auto failure = settings.batchDeleteErrors.find(key);
    if (failure != settings.batchDeleteErrors.end()) {
      xml.open("Error").element("Key", key).element("Code", failure->second).element("Message", failure->second).close();
      continue;
    }
    store.erase(bucket, key, "delete", true);
    if (!quiet) xml.open("Deleted").element("Key", key).close();
  }
  return xmlAnswer(xml.finish());
}

Answer pathTaken(const Exchange& exchange, const FakeDriveSettings& settings) {
  if (settings.pathTakenStatus == 412) return preconditionFailed(exchange, "to");
  return errorAnswer(exchange, settings.pathTakenStatus, "PathTaken", "The destination path is taken.");
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Keys are sorted, so those with the prefix stand together and lower_bound finds the first. One
// look is enough; without a match it lands on a later key or the end.
bool anyUnder(const Bucket& bucket, const std::string& prefix) {
  auto it = bucket.objects.lower_bound(prefix);
  return it != bucket.objects.end() && startsWith(it->first, prefix);
}

// POST <bucket>?move&from=<path>&to=<path>: one object, or every object under a folder path ending in "/".
Answer serviceMove(const Exchange& exchange, Store& store, Bucket& bucket, const FakeDriveSettings& settings) {
  if (settings.moveMode == FakeMoveMode::methodNotAllowed) {
    return errorAnswer(exchange, 405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
  }
  if (settings.moveMode == FakeMoveMode::notImplemented) return emptyAnswer(501);
  if (settings.moveMode == FakeMoveMode::preconditionFailed) return preconditionFailed(exchange, "If-Match");

  const std::string from = exchange.value("from");
  const std::string to = exchange.value("to");
  if (from.empty() || to.empty()) return errorAnswer(exchange, 400, "InvalidArgument", "A move names both from and to.");
  if (from == to) return errorAnswer(exchange, 400, "InvalidArgument", "A move goes from one path to another.");
  const bool folder = from.back() == '/';
  if (folder != (to.back() == '/')) {
    return errorAnswer(exchange, 400, "InvalidArgument", "A folder moves to a folder path and a file to a file path.");
  }

  std::vector<std::pair<std::string, std::string>> fromTo;
  if (folder) {
    // Moving "a/" to "a/b/" would put the folder inside itself. The slash at the end keeps "a/"
    // from matching "ab/".
    if (startsWith(to, from)) return errorAnswer(exchange, 400, "FolderIntoItself", "A folder cannot move into itself.");
    for (auto it = bucket.objects.lower_bound(from); it != bucket.objects.end() && startsWith(it->first, from); ++it) {
      // Swaps the front of the key: with from "a/" and to "b/c/", "a/x/y.txt" becomes
      // "b/c/x/y.txt".
      fromTo.emplace_back(it->first, to + it->first.substr(from.size()));
    }
    // A folder exists through its keys alone, so one without keys is a missing one.
    if (fromTo.empty()) return noSuchKey(exchange, from);
    if (settings.moveFolderLimit > 0 && fromTo.size() > settings.moveFolderLimit) {
      return errorAnswer(exchange, 400, "FolderTooLarge",
                         "This folder holds " + std::to_string(fromTo.size()) + " files; folders of up to " +
                             std::to_string(settings.moveFolderLimit) + " move at once.");
    }
    // One key under the target is enough to refuse; folders are not merged. Moving "a/b/" up to
    // "a/" is refused for this reason too, as the source itself lies there.
    if (anyUnder(bucket, to)) return pathTaken(exchange, settings);
  } else {
    if (!find(bucket, from)) return noSuchKey(exchange, from);
    if (find(bucket, to)) return pathTaken(exchange, settings);
    fromTo.emplace_back(from, to);
  }
  // One new key that is too long stops the whole move before the first object is touched.
  for (const auto& pair : fromTo) {
    if (pair.second.size() > maxKeyBytes) return keyTooLong(exchange);
  }
  store.move(bucket, fromTo);
  return emptyAnswer(200);
}

Answer bucketLevel(const Exchange& exchange, Store& store, const FakeDriveSettings& settings, platform::Date now) {
  Bucket* bucket = store.bucket(exchange.bucket);
  // Creating comes before the test for a missing bucket, since it is the one request that needs it
  // missing.
  if (exchange.method == "PUT" && exchange.query.empty()) {
    if (bucket) return errorAnswer(exchange, 409, "BucketAlreadyOwnedByYou", "Your previous request to create the named bucket succeeded and you already own it.");
    store.createBucket(exchange.bucket, now);
    Answer answer = emptyAnswer(200);
    answer.headers.emplace_back("Location", "/" + exchange.bucket);
    return answer;
  }
  if (!bucket) {
    if (exchange.method == "HEAD") return emptyAnswer(404);
    return errorAnswer(exchange, 404, "NoSuchBucket", "The specified bucket does not exist", {{"BucketName", exchange.bucket}});
  }
  if (exchange.method == "HEAD") return emptyAnswer(200);
  if (exchange.method == "GET") {
    // The first flag found wins, and a GET without a known flag falls through to the listing, so
    // parameters unknown here are ignored.
    if (exchange.has("changes")) return changeFeed(exchange, *bucket, store, settings);
    if (exchange.has("location")) {
      // An empty element is how S3 names us-east-1.
      XMLWriter xml("LocationConstraint");
      return xmlAnswer(xml.finish());
    }
    if (exchange.has("versioning")) return xmlAnswer(XMLWriter("VersioningConfiguration").finish());
    if (exchange.has("uploads")) return listUploads(exchange, store);
    if (exchange.has("acl") || exchange.has("policy") || exchange.has("lifecycle")) {
      return errorAnswer(exchange, 501, "NotImplemented", "This fake does not offer that bucket operation.");
    }
    return listObjects(exchange, *bucket, store, settings);
  }
  if (exchange.method == "POST") {
    if (exchange.has("delete")) return deleteBatch(exchange, store, *bucket, settings);
    if (exchange.has("move")) return serviceMove(exchange, store, *bucket, settings);
    return errorAnswer(exchange, 405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
  }
  if (exchange.method == "DELETE" && exchange.query.empty()) {
    if (!bucket->objects.empty()) return errorAnswer(exchange, 409, "BucketNotEmpty", "The bucket you tried to delete is not empty");
    store.buckets.erase(exchange.bucket);
    return emptyAnswer(204);
  }
  return errorAnswer(exchange, 501, "NotImplemented", "This fake does not offer that bucket operation.");
}

Answer objectLevel(const Exchange& exchange, Store& store, const FakeDriveSettings& settings, platform::Date now) {
  Bucket* bucket = store.bucket(exchange.bucket);
  if (!bucket) {
    if (exchange.method == "HEAD") return emptyAnswer(404);
    return errorAnswer(exchange, 404, "NoSuchBucket", "The specified bucket does not exist", {{"BucketName", exchange.bucket}});
  }
  const std::string& method = exchange.method;
  if (method == "GET" || method == "HEAD") {
    if (exchange.has("tagging")) return xmlAnswer(XMLWriter("Tagging").open("TagSet").finish());  // objects carry no tags
    // uploadId on a GET would ask for the parts of an upload. Without this refusal such a request
    // would get the object's content instead.
    for (const char* subresource : {"uploadId", "acl", "attributes", "legal-hold", "retention", "torrent"}) {
      if (exchange.has(subresource)) {
        return errorAnswer(exchange, 501, "NotImplemented", "This fake does not offer that object operation.");
      }
    }
    Answer answer = getObject(exchange, *bucket);
    if (method == "HEAD" && answer.status >= 300) return emptyAnswer(answer.status);  // S3 sends the bare status
    return answer;
  }
  if (method == "PUT") {
    for (const char* subresource : {"tagging", "acl", "legal-hold", "retention"}) {
      if (exchange.has(subresource)) {
        return errorAnswer(exchange, 501, "NotImplemented", "This fake does not offer that object operation.");
      }
    }
    // Before the copy test: a part copy carries x-amz-copy-source too and would otherwise
    // overwrite the object itself.
    if (exchange.has("uploadId") || exchange.has("partNumber")) return uploadPart(exchange, store, now);
    if (exchange.header("x-amz-copy-source")) return copyObject(exchange, store, *bucket, settings, now);
    return putObject(exchange, store, *bucket, settings, now);
  }
  if (method == "POST") {
    if (exchange.has("uploads")) return createUpload(exchange, store, now);
    if (exchange.has("uploadId")) return completeUpload(exchange, store, *bucket, settings, now);
    return errorAnswer(exchange, 405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
  }
  if (method == "DELETE") {
    // With uploadId the request drops an upload; without this test first, it would delete the
    // finished object under the same key.
    if (exchange.has("uploadId")) return abortUpload(exchange, store);
    return deleteObject(exchange, store, *bucket, settings);
  }
  return errorAnswer(exchange, 405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
}

std::tm utcParts(platform::Date date) {
  // floor and not a plain cast, which rounds towards zero: -0.5 belongs to the last second of
  // 1969, -1, and not to second 0.
  auto seconds = static_cast<std::time_t>(std::floor(platform::secondsSince1970(date)));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

}  // namespace

// The name is compared with its case; the first match wins, and a missing header reads as empty.
std::string Answer::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

// Tells a flag without a value, as in ?delete, from one that is missing; value() gives an empty
// text for both.
bool Exchange::has(const std::string& name) const {
  return std::any_of(query.begin(), query.end(), [&](const auto& pair) { return pair.first == name; });
}

std::string Exchange::value(const std::string& name) const {
  for (const auto& [key, text] : query) {
    if (key == name) return text;
  }
  return {};
}

Answer errorAnswer(const Exchange& exchange, int status, const std::string& code, const std::string& message,
                   const std::vector<std::pair<std::string, std::string>>& extra) {
  Answer answer;
  answer.status = status;
  answer.contentType = "application/xml";
  answer.body = errorDocument(code, message, exchange.resource, exchange.requestId, extra);
  return answer;
}

// `now` is passed in and not read here, so the times written for one request agree.
Answer handleS3(const Exchange& exchange, Store& store, const FakeDriveSettings& settings, platform::Date now) {
  if (exchange.accountLevel) {
    if (exchange.method == "GET") return listBuckets(exchange, store);
    return errorAnswer(exchange, 405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
  }
  if (exchange.key.empty()) return bucketLevel(exchange, store, settings, now);
  return objectLevel(exchange, store, settings, now);
}

std::string httpDate(platform::Date date) {
  // Names from a table and not from the locale, as HTTP dates are in English. tm_wday counts from
  // Sunday and tm_mon from January, both from 0. Second 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
  static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm parts = utcParts(date);
  char text[96];  // room for any int the format could print
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[static_cast<std::size_t>(parts.tm_wday)],
                parts.tm_mday, months[static_cast<std::size_t>(parts.tm_mon)], parts.tm_year + 1900, parts.tm_hour,
                parts.tm_min, parts.tm_sec);
  return text;
}

std::string isoDate(platform::Date date) {
  std::tm parts = utcParts(date);
  double seconds = platform::secondsSince1970(date);
  // The same floor as in utcParts, so the fraction is not negative before 1970 either and fits the
  // whole second: -0.5 gives 23:59:59.500. Cutting, not rounding, keeps 0.9996 at 999.
  int millis = static_cast<int>((seconds - std::floor(seconds)) * 1000.0);
  char text[96];  // room for any int the format could print
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
  return text;
}

}  // namespace testsupport::fake
