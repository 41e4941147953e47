#pragma once
// The client of the Drive's S3-compatible object store: every request is
// signed with Signature Version 4 and leaves through one shared transport.
// A client is a plain value; copies share the transport, so any number of
// tasks may use copies at once. Every operation that talks to the store is
// blocking and takes the calling task's std::stop_token last.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VabeKit/model/DriveConflictRule.h"
#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/DriveHTTPTransport.h"
#include "VabeKit/model/DriveItem.h"
#include "VabeKit/client/DriveS3Credentials.h"
#include "VabeKit/client/DriveS3Error.h"
#include "VabeKit/client/DriveUploadJournal.h"
#include "platform/foundation/Date.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"

namespace VabeKit {

// Where and as whom the client sends.
struct DriveS3Config {
  platform::URL endpoint;  // the store's base URL, e.g. an origin followed by "/s3"
  std::string bucket;      // the bucket that bucket-level requests address
  std::string region;      // the signing region
  DriveS3Credentials credentials;

  DriveS3Config(platform::URL endpoint, DriveS3Credentials credentials, std::string bucket, std::string region);

  // The service's API origin with its trailing "/" removed, followed by "/s3";
  // absent when that is not an absolute http(s) URL with a host.
  static std::optional<platform::URL> endpointWithApiOrigin(std::string_view apiOrigin);

  bool operator==(const DriveS3Config&) const = default;
};

// One page of a bucket listing.
struct DriveListPage {
  // Keys and prefixes are decoded to the keys' own bytes, which need not be UTF-8.
  std::vector<DriveObject> objects;  // in the store's order
  std::vector<std::string> folders;  // common prefixes
  std::optional<std::string> nextToken;

  bool operator==(const DriveListPage&) const = default;
};

// Query pairs, unencoded, in any order; the signing core encodes and sorts them.
using DriveQuery = std::vector<std::pair<std::string, std::string>>;
// Extra request headers.
using DriveHeaders = std::map<std::string, std::string>;
// Receives a rising count of bytes uploaded. May be called from any thread.
using DriveProgress = std::function<void(std::int64_t)>;

// What an upload left on the store: the new object's etag, without quotes, and its size.
struct DriveUpload {
  std::string etag;
  std::int64_t size = 0;

  bool operator==(const DriveUpload&) const = default;
};

class DriveS3Client {
 public:
  using Clock = std::function<platform::Date()>;

  DriveS3Client(DriveS3Config config, std::shared_ptr<DriveHTTPTransport> transport,
                std::shared_ptr<const DriveFeedDecoding> feedDecoder, std::int64_t partSize,
                Clock clock = platform::now);

  const DriveS3Config& config() const noexcept { return config_; }
  const std::shared_ptr<DriveHTTPTransport>& transport() const noexcept { return transport_; }
  const std::shared_ptr<const DriveFeedDecoding>& feedDecoder() const noexcept { return feedDecoder_; }
  const Clock& clock() const noexcept { return clock_; }
  std::int64_t partSize() const noexcept { return partSize_; }
  // Told of every multipart upload this client (and its copies made later) opens and closes.
  void setUploadJournal(std::shared_ptr<DriveUploadJournal> journal) { uploadJournal_ = std::move(journal); }

  // --- Core -----------------------------------------------------------------

  // One signed request, ready to send; the body travels separately. `service`
  // addresses the account level instead of the bucket. Fails with a
  // DriveS3Error for an endpoint it cannot address safely or a header value
  // that would break the request's framing.
  platform::URLRequest signedRequest(std::string_view method, const std::optional<std::string>& key,
                                     const DriveQuery& query, const DriveHeaders& headers,
                                     std::string_view payloadHash, bool service) const;

  // Signs, sends at bucket level and checks the answer.
  DriveHTTPResponse send(std::string_view method, const std::optional<std::string>& key, const DriveQuery& query,
                         const DriveHeaders& headers, std::string_view payloadHash, const DriveHTTPBody& body,
                         std::stop_token stop) const;

  // Passes 2xx and 304; any other answer fails with the error its code or status maps to.
  static void check(const DriveHTTPResponse& response);

  // A failure the transport reported, as the client's error.
  static DriveS3Error transportError(std::exception_ptr error);

  // The size of a local file; the file system's error when it cannot be read.
  static std::int64_t sizeOf(const std::filesystem::path& file);

  // --- Listing, metadata and downloads ----------------------------------------

  // Header names kept as an object's stored metadata besides "x-amz-meta-*".
  static const std::set<std::string>& storedContentHeaders();

  std::vector<std::string> listBuckets(std::stop_token stop) const;
  DriveListPage list(const std::string& prefix, const std::optional<std::string>& delimiter,
                     const std::optional<std::string>& continuation, int maxKeys, std::stop_token stop) const;
  // Every page of a listing joined, 1000 keys a page; checks for cancellation before
  // each page. A continuation token the store hands out a second time fails as
  // malformed("ListObjectsV2") instead of listing for ever.
  DriveListPage listWhole(const std::string& prefix, const std::optional<std::string>& delimiter,
                          std::stop_token stop) const;
  // The same pages handed over one at a time as they arrive, so a listing of
  // any size is never held whole.
  void listEach(const std::string& prefix, const std::optional<std::string>& delimiter,
                const std::function<void(DriveListPage&)>& onPage, std::stop_token stop) const;
  // Every object under the prefix: listWhole without a delimiter.
  std::vector<DriveObject> listAll(const std::string& prefix, std::stop_token stop) const;
  DriveObject head(const std::string& path, std::stop_token stop) const;
  // Downloads the object into `to`, which is replaced only by a successful answer.
  // The object's size is the bytes received, and they must be what the answer
  // announced (Content-Length, and the span of a Content-Range, which must cover
  // the whole object): else it fails with `incomplete` and no file is left at `to`.
  DriveObject get(const std::string& path, const std::filesystem::path& to, std::stop_token stop) const;
  // Whether `received` bytes are all that the download's answer announced; throws `incomplete` or `malformed`.
  static void checkLength(const DriveHTTPResponse& response, std::int64_t received);
  // The object that answer headers (lowercase names) describe.
  static DriveObject object(const std::string& path, const std::map<std::string, std::string>& headers);

  // --- Uploads ------------------------------------------------------------------

  // Stores the file as the object at `path` under the write condition and gives
  // the new etag: one PUT up to `partSize` bytes, a multipart upload above it.
  std::string put(const std::string& path, const std::filesystem::path& from, const std::string& mimeType,
                  const DriveWriteCondition& condition, const DriveProgress& progress, std::stop_token stop) const;
  // The same, giving what the store now holds: the etag and the size of the bytes sent.
  // They are the file as it was when the upload first looked at it: a file that does
  // not stay that version (the same file, size and times) until its last byte is read
  // fails with fileChanged, and the upload is given up before the store keeps any of it.
  DriveUpload upload(const std::string& path, const std::filesystem::path& from, const std::string& mimeType,
                     const DriveWriteCondition& condition, const DriveProgress& progress, std::stop_token stop) const;

  // Aborts a multipart upload; notFound when the store no longer holds it.
  void abortUpload(const std::string& path, const std::string& uploadId, std::stop_token stop) const;
  // A multipart upload stages its parts in a work folder of this name in the temporary directory.
  static constexpr std::string_view partFolderPrefix = "drive-upload-";

  static DriveHeaders conditionHeaders(const DriveWriteCondition& condition);
  // The unquoted "etag" of an answer; malformed("no ETag") when it is missing or empty.
  static std::string etagOf(const DriveHTTPResponse& response);

  // --- Copies, deletes, moves and the probe ---------------------------------------

  // Copies on the store's side and gives the destination's new etag. Absent
  // metadata keeps the source's ("COPY"); present metadata replaces it ("REPLACE").
  std::string copyFrom(const std::string& source, const std::string& destination,
                       const DriveWriteCondition& condition, const std::optional<std::string>& sourceEtag,
                       const std::optional<DriveHeaders>& metadata, std::stop_token stop) const;
  // Deletes one object, only while it has `ifMatch` when that is given.
  void deleteItem(const std::string& path, const std::optional<std::string>& ifMatch, std::stop_token stop) const;
  // Deletes many objects, 1000 a request; gives the keys the store reports as not deleted.
  std::vector<std::string> deleteItem(const std::vector<std::string>& paths, std::stop_token stop) const;
  // Whether the store refuses a conditional delete whose condition does not hold.
  bool checksConditionalDeletes(std::stop_token stop) const;
  // Whether the store refuses a write whose If-Match does not hold: an empty
  // PUT to a fresh probe key under "tmp/" on a made-up etag. A store that
  // writes it anyway ignores the condition; its probe object is deleted again.
  bool checksConditionalWrites(std::stop_token stop) const;
  // The service's own move; false when the store does not offer it.
  bool moveFrom(const std::string& source, const std::string& destination, std::stop_token stop) const;

  // --- Change feed --------------------------------------------------------------------

  DriveFeedAnswer changesSince(std::int64_t since, int max, std::stop_token stop) const;

  static constexpr int listPageKeys = 1000;
  static constexpr std::size_t deleteBatchKeys = 1000;
  static constexpr std::string_view probeKeyPrefix = "tmp/.quillmere-probe-";
  static constexpr std::string_view probeEtag = "probe";

 private:
  std::string multipartPut(const std::string& path, const std::filesystem::path& from,
                           const platform::FileVersion& version, const std::string& mimeType,
                           const DriveWriteCondition& condition, const DriveProgress& progress,
                           std::stop_token stop) const;
  // Aborts after a failure, whatever its cause; gives whether the store let go of the upload.
  bool abandonUpload(const std::string& path, const std::string& uploadId) const;

  DriveS3Config config_;
  std::shared_ptr<DriveHTTPTransport> transport_;
  std::shared_ptr<const DriveFeedDecoding> feedDecoder_;
  Clock clock_;
  std::int64_t partSize_;
  std::shared_ptr<DriveUploadJournal> uploadJournal_;
};

}  // namespace VabeKit
