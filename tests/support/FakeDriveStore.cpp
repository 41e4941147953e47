#include "support/FakeDriveStore.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

#include "VabeKit/model/DriveDigest.h"
#include "platform/foundation/Crypto.h"

namespace testsupport::fake {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

FakeDriveChange rowFor(const std::string& kind, const FakeDriveObject& object) {
  FakeDriveChange change;
  change.kind = kind;
  change.path = object.key;
  change.etag = object.etag;
  change.sizeBytes = static_cast<std::int64_t>(object.content.size());
  change.mimeType = object.contentType;
  change.fileId = object.fileId;
  change.versionId = object.versionId;
  return change;
}

}  // namespace

std::string prefixSuccessor(const std::string& prefix) {
  std::string next = prefix;
  while (!next.empty() && static_cast<unsigned char>(next.back()) == 0xFF) next.pop_back();
  if (next.empty()) return next;
  next.back() = static_cast<char>(static_cast<unsigned char>(next.back()) + 1);
  return next;
}

std::string md5Raw(const std::string& bytes) {
  platform::Digest digest(platform::Digest::Algorithm::md5);
  digest.update(bytes.data(), bytes.size());
  std::array<std::uint8_t, 32> out{};
  std::size_t count = digest.finish(out.data());
  return std::string(reinterpret_cast<const char*>(out.data()), count);
}

std::string md5Hex(const std::string& bytes) {
  std::string raw = md5Raw(bytes);
  return VabeKit::lowercaseHex(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
}

Bucket* Store::bucket(const std::string& name) {
  auto found = buckets.find(name);
  return found == buckets.end() ? nullptr : &found->second;
}

const Bucket* Store::bucket(const std::string& name) const {
  auto found = buckets.find(name);
  return found == buckets.end() ? nullptr : &found->second;
}

Bucket& Store::createBucket(const std::string& name, platform::Date now) {
  auto [where, inserted] = buckets.try_emplace(name);
  if (inserted) where->second.created = now;
  return where->second;
}

const FakeDriveObject& Store::write(Bucket& bucket, FakeDriveObject object, bool recordInFeed) {
  auto existing = bucket.objects.find(object.key);
  if (object.fileId.empty()) {
    object.fileId = existing != bucket.objects.end() ? existing->second.fileId : newFileId();
  }
  object.versionId = newVersionId();
  std::string key = object.key;
  auto& stored = bucket.objects.insert_or_assign(std::move(key), std::move(object)).first->second;
  if (recordInFeed) append(bucket, rowFor("put", stored));
  return stored;
}

bool Store::erase(Bucket& bucket, const std::string& key, const std::string& kind, bool recordInFeed) {
  auto found = bucket.objects.find(key);
  if (found == bucket.objects.end()) return false;
  if (recordInFeed) {
    FakeDriveChange change;
    change.kind = kind;
    change.path = key;
    change.fileId = found->second.fileId;
    change.versionId = found->second.versionId;
    append(bucket, std::move(change));
  }
  bucket.objects.erase(found);
  return true;
}

void Store::move(Bucket& bucket, const std::vector<std::pair<std::string, std::string>>& fromTo) {
  for (const auto& [from, to] : fromTo) {
    auto node = bucket.objects.extract(from);
    if (node.empty()) continue;
    node.key() = to;
    node.mapped().key = to;
    auto& moved = bucket.objects.insert_or_assign(to, std::move(node.mapped())).first->second;
    FakeDriveChange change = rowFor("move", moved);
    change.fromPath = from;
    append(bucket, std::move(change));
  }
}

std::int64_t Store::append(Bucket& bucket, FakeDriveChange change) {
  change.seq = static_cast<std::int64_t>(bucket.feed.size()) + 1;
  bucket.feed.push_back(std::move(change));
  return bucket.feed.back().seq;
}

ListingPage Store::list(const Bucket& bucket, const ListingRequest& request) const {
  ListingPage page;
  if (request.maxKeys == 0) return page;
  const auto& objects = bucket.objects;
  const std::string& prefix = request.prefix;
  const std::string& delimiter = request.delimiter;

  // Where the page starts, as an inclusive lower bound.
  std::string start = prefix;
  bool pastEnd = false;
  if (request.startAt) {
    start = std::max(start, *request.startAt);
  } else if (request.startAfter && !request.startAfter->empty()) {
    const std::string& after = *request.startAfter;
    std::string from = after + std::string(1, '\0');  // the smallest text above `after`
    if (!delimiter.empty() && startsWith(after, prefix)) {
      // A marker inside a rolled-up group was answered by the group's common prefix: go past the group.
      auto cut = after.find(delimiter, prefix.size());
      if (cut != std::string::npos) {
        from = prefixSuccessor(after.substr(0, cut + delimiter.size()));
        if (from.empty()) pastEnd = true;
      }
    }
    start = std::max(start, from);
  }
  auto it = pastEnd ? objects.end() : objects.lower_bound(start);

  std::size_t count = 0;
  while (it != objects.end() && startsWith(it->first, prefix)) {
    std::string group;
    if (!delimiter.empty()) {
      auto cut = it->first.find(delimiter, prefix.size());
      if (cut != std::string::npos) group = it->first.substr(0, cut + delimiter.size());
    }
    if (count == request.maxKeys) {
      page.truncated = true;
      page.nextStart = it->first;
      break;
    }
    ++count;
    if (!group.empty()) {
      page.commonPrefixes.push_back(group);
      page.lastItem = group;
      std::string past = prefixSuccessor(group);
      it = past.empty() ? objects.end() : objects.lower_bound(past);
    } else {
      page.objects.push_back(&it->second);
      page.lastItem = it->first;
      ++it;
    }
  }
  return page;
}

FeedPage Store::feed(const Bucket& bucket, std::int64_t since, std::size_t max) const {
  FeedPage page;
  auto size = static_cast<std::int64_t>(bucket.feed.size());
  page.head = size;
  page.next = since;
  std::int64_t index = std::max<std::int64_t>(since, 0);
  while (index < size && page.changes.size() < max) {
    page.changes.push_back(&bucket.feed[static_cast<std::size_t>(index)]);
    page.next = bucket.feed[static_cast<std::size_t>(index)].seq;
    ++index;
  }
  page.hasMore = index < size;
  return page;
}

std::string Store::newUploadId() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char text[64];
  std::snprintf(text, sizeof text, "upload-%06llu-%016llx", static_cast<unsigned long long>(++counter_),
                static_cast<unsigned long long>(random()));
  return text;
}

std::string Store::newFileId() {
  char text[32];
  std::snprintf(text, sizeof text, "file-%llu", static_cast<unsigned long long>(++counter_));
  return text;
}

std::string Store::newVersionId() {
  char text[32];
  std::snprintf(text, sizeof text, "version-%llu", static_cast<unsigned long long>(++counter_));
  return text;
}

}  // namespace testsupport::fake
