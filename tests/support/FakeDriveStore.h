#pragma once
// The fake Drive endpoint's state: buckets of objects in byte order, open multipart uploads, and
// one change feed per bucket. Not thread-safe: the endpoint calls it under its own lock.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/FakeDriveEndpoint.h"

namespace testsupport::fake {

using Metadata = std::map<std::string, std::string>;

struct Bucket {
  std::map<std::string, FakeDriveObject> objects;  // std::string orders keys by their UTF-8 bytes, as S3 does
  std::vector<FakeDriveChange> feed;               // seq = index + 1
  platform::Date created;
};

struct Part {
  std::string content;
  std::string etag;  // unquoted MD5 hex
};

struct Upload {
  std::string bucket;
  std::string key;
  std::string contentType;
  Metadata metadata;
  std::map<int, Part> parts;
  platform::Date initiated{};
};

// One page of a listing, before it is written out.
struct ListingPage {
  std::vector<const FakeDriveObject*> objects;
  std::vector<std::string> commonPrefixes;
  bool truncated = false;
  std::string nextStart;  // the first key of the next page (inclusive), when truncated
  std::string lastItem;   // the last key or common prefix of this page
};

struct ListingRequest {
  std::string prefix;
  std::string delimiter;
  std::size_t maxKeys = 1000;
  std::optional<std::string> startAt;     // inclusive: where a continuation token points
  std::optional<std::string> startAfter;  // exclusive: start-after or a v1 marker
};

struct FeedPage {
  std::vector<const FakeDriveChange*> changes;
  std::int64_t next = 0;
  bool hasMore = false;
  std::int64_t head = 0;
};

class Store {
 public:
  std::map<std::string, Bucket> buckets;
  std::map<std::string, Upload> uploads;
  std::vector<std::string> aborted;

  Bucket* bucket(const std::string& name);
  const Bucket* bucket(const std::string& name) const;
  Bucket& createBucket(const std::string& name, platform::Date now);

  // Writes an object (a new version) and, when asked, its "put" row.
  const FakeDriveObject& write(Bucket& bucket, FakeDriveObject object, bool recordInFeed);
  // Removes an object with a row of the given kind ("delete", "expire"); false when it did not exist.
  bool erase(Bucket& bucket, const std::string& key, const std::string& kind, bool recordInFeed);
  // Moves objects to new keys, keeping their contents, etags and file ids; one "move" row each.
  void move(Bucket& bucket, const std::vector<std::pair<std::string, std::string>>& fromTo);
  std::int64_t append(Bucket& bucket, FakeDriveChange change);

  ListingPage list(const Bucket& bucket, const ListingRequest& request) const;
  FeedPage feed(const Bucket& bucket, std::int64_t since, std::size_t max) const;

  std::string newUploadId();
  std::string newFileId();
  std::string newVersionId();

 private:
  std::uint64_t counter_ = 0;
};

// The smallest text above every text that starts with `prefix`; "" when there is none.
std::string prefixSuccessor(const std::string& prefix);
std::string md5Hex(const std::string& bytes);
std::string md5Raw(const std::string& bytes);

}  // namespace testsupport::fake
