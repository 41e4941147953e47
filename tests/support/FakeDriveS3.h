#pragma once
// The fake Drive endpoint's S3 operations, the service move and the change feed: one request in,
// one answer out, with the store already locked by the caller. No sockets here.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/FakeDriveAuth.h"
#include "support/FakeDriveEndpoint.h"
#include "support/FakeDriveStore.h"

namespace testsupport::fake {

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType;    // "" with hasContentType false: an empty Content-Type
  bool hasContentType = true;
  std::string body;
  // An object's bytes, sent instead of `body` without being copied: `length` bytes from `offset`.
  std::shared_ptr<const std::string> object;
  std::size_t offset = 0, length = 0;
  bool dropConnection = false;

  std::string header(const std::string& name) const;
};

// One request as the operations see it.
struct Exchange {
  std::string method;
  bool accountLevel = false;
  std::string bucket;
  std::string key;
  QueryPairs query;
  std::function<std::optional<std::string>(const std::string&)> header;  // by lowercase name
  std::vector<std::string> headerNames;                                  // lowercase
  std::string body;        // after aws-chunked decoding
  std::string requestId;
  std::string resource;    // the decoded path, for error documents

  bool has(const std::string& name) const;
  std::string value(const std::string& name) const;  // "" when absent
};

Answer handleS3(const Exchange& exchange, Store& store, const FakeDriveSettings& settings, platform::Date now);

// The read side (FakeDriveListing.cpp): bucket lists, listings v1 and v2, and the change feed.
// `only`: the buckets a scoped key reaches; none lists every bucket.
Answer listBuckets(const Exchange& exchange, const Store& store, const std::vector<std::string>* only = nullptr);
Answer listObjects(const Exchange& exchange, const Bucket& bucket, const Store& store,
                   const FakeDriveSettings& settings);  // v2 when list-type=2, else v1
Answer changeFeed(const Exchange& exchange, const Bucket& bucket, const Store& store,
                  const FakeDriveSettings& settings);

Answer errorAnswer(const Exchange& exchange, int status, const std::string& code, const std::string& message,
                   const std::vector<std::pair<std::string, std::string>>& extra = {});

std::string httpDate(platform::Date date);  // "Sun, 06 Nov 1994 08:49:37 GMT"
std::string isoDate(platform::Date date);   // "1994-11-06T08:49:37.000Z"

}  // namespace testsupport::fake
