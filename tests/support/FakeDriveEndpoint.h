#pragma once
// An in-process stand-in for the Drive's S3-compatible endpoint: buckets, objects, conditional
// writes, multipart uploads, copies, deletes, the service move, the change feed, and scripted
// faults. It serves HTTP on 127.0.0.1 (an ephemeral port unless a port is set), verifies
// Signature Version 4 and payload hashes, and records every request for tests to assert on.
//
//   testsupport::FakeDriveEndpoint drive;            // bucket "docs", started at once
//   drive.putObject("a/b.txt", "hello");
//   client endpoint: drive.endpoint()  ("http://127.0.0.1:<port>/s3"), drive.credentials()
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "VabeKit/client/DriveS3Credentials.h"
#include "platform/foundation/Date.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace testsupport {

namespace fake {
class Store;
struct Answer;
struct Exchange;
}  // namespace fake

// An object's bytes: never changed once written, and shared by every copy of the object and by
// every answer that sends them, so that reading an object, or a range of it, copies nothing.
class FakeDriveBytes {
 public:
  // Converts both ways, implicitly: tests set, read and compare an object's bytes as a string.
  FakeDriveBytes();
  FakeDriveBytes(std::string bytes);
  FakeDriveBytes(const char* bytes);
  operator const std::string&() const noexcept { return *bytes_; }

  const std::string& str() const noexcept { return *bytes_; }
  std::size_t size() const noexcept { return bytes_->size(); }
  bool empty() const noexcept { return bytes_->empty(); }
  const char* data() const noexcept { return bytes_->data(); }
  // The bytes themselves, for an answer that sends them after the endpoint's lock is let go.
  const std::shared_ptr<const std::string>& shared() const noexcept { return bytes_; }

  friend bool operator==(const FakeDriveBytes& a, const FakeDriveBytes& b) {
    return a.bytes_ == b.bytes_ || *a.bytes_ == *b.bytes_;
  }
  friend bool operator==(const FakeDriveBytes& a, const std::string& b) { return *a.bytes_ == b; }
  friend bool operator==(const FakeDriveBytes& a, const char* b) { return *a.bytes_ == b; }
  friend std::ostream& operator<<(std::ostream& out, const FakeDriveBytes& bytes);

 private:
  std::shared_ptr<const std::string> bytes_;
};

// One object as the fake holds it.
struct FakeDriveObject {
  std::string key;
  FakeDriveBytes content;
  std::string etag;         // unquoted: MD5 hex, or "<MD5 of the parts' MD5s>-<parts>" after a multipart upload
  std::string contentType;
  std::map<std::string, std::string> metadata;  // lowercase names: "x-amz-meta-*" and the stored content headers
  platform::Date lastModified;
  std::string fileId;       // stays with the object across moves
  std::string versionId;    // new with every write

  bool operator==(const FakeDriveObject&) const = default;
};

// One record of a bucket's change feed. Every mutation appends one; tests may append more. The
// feed's JSON holds only text: a key that is not UTF-8 goes out with U+FFFD for each bad sequence,
// as a JSON writer that checks its text writes it.
struct FakeDriveChange {
  std::int64_t seq = 0;
  std::string kind{};  // "put", "move", "delete", "expire", "access", or any other text
  std::string path{};
  std::optional<std::string> fromPath{};
  std::optional<std::string> etag{};
  std::optional<std::int64_t> sizeBytes{};
  std::optional<std::string> mimeType{};
  std::optional<std::string> fileId{};
  std::optional<std::string> versionId{};

  bool operator==(const FakeDriveChange&) const = default;
};

// How the endpoint answers a change-feed request.
enum class FakeFeedMode {
  available,         // 200 application/json; charset=utf-8
  notFoundHtml,      // 404 text/html
  badRequest,        // 400 with an S3 error document
  methodNotAllowed,  // 405 with an S3 error document
  notImplemented,    // 501 with an S3 error document
  plainListing,      // 200 application/xml: a plain S3 store ignoring the feed parameters and listing the bucket
  noContentType,     // 200 with the JSON page but an empty Content-Type
};

// Variations of a feed page's JSON, for exercising a reader's leniency.
struct FakeFeedShape {
  bool head = true;                     // write "head"
  bool next = true;                     // write the page's position
  std::string nextKey = "next";         // ... under "next" or "cursor"
  bool hasMore = true;                  // write "has_more"
  bool numbersAsText = false;           // write seq, next, head and size_bytes as JSON strings
  bool objectFields = true;             // write etag, size_bytes and mime_type
  bool quotedEtags = false;             // write etags between double quotes
  std::set<std::int64_t> unreadableRows;  // rows written without their "path"

  bool operator==(const FakeFeedShape&) const = default;
};

// Whether the endpoint offers the service move.
enum class FakeMoveMode {
  supported,
  methodNotAllowed,    // 405 MethodNotAllowed
  notImplemented,      // 501 without a body
  preconditionFailed,  // 412 PreconditionFailed, as s3rver answers every POST it does not know
};

// A key besides the main one, reaching only its buckets (as a key minted for an
// organization does): other buckets answer AccessDenied, and the bucket list holds only them.
struct FakeDriveKey {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::vector<std::string> buckets;

  bool operator==(const FakeDriveKey&) const = default;
};

struct FakeDriveSettings {
  int port = 0;                      // 0: an ephemeral port
  std::string basePath = "/s3";      // every request's path starts with it; "" serves at the root
  std::vector<std::string> buckets{"docs"};  // the first one is the default bucket of the seeding API

  // The one key the endpoint accepts. Tests and the fake-drive program pass their own when they like.
  std::string accessKeyId = "fake-drive-key";
  std::string secretAccessKey = "fake-drive-secret";
  std::vector<FakeDriveKey> moreKeys;  // keys besides the one above; a removed one is refused from then on
  bool verifySignatures = true;      // false: any "AWS4-HMAC-SHA256" Authorization header passes
  bool verifyPayloadHashes = true;   // x-amz-content-sha256 against the body received
  bool allowUnsignedPayloads = true; // accept "UNSIGNED-PAYLOAD" and the unsigned streaming forms
  bool requireContentLength = true; // an upload in HTTP chunks without aws-chunked framing: 411

  std::size_t maxKeysCap = 1000;     // caps every listing page: small pages on demand

  bool conditionalDeletes = true;    // honour If-Match on DELETE; false: ignore it, like a plain store
  bool conditionalWrites = true;     // honour If-Match and If-None-Match on PUT, copies and completions;
                                     // false: ignore them, as s3rver does
  int missingIfMatchStatus = 412;    // If-Match on a missing key: 412 PreconditionFailed or 404 NoSuchKey

  FakeMoveMode moveMode = FakeMoveMode::supported;
  int pathTakenStatus = 409;         // a move onto an occupied path: 409 PathTaken, or 412 PreconditionFailed
  std::size_t moveFolderLimit = 0;   // > 0: a folder move of more objects fails with 400 FolderTooLarge

  FakeFeedMode feedMode = FakeFeedMode::available;
  FakeFeedShape feedShape;

  std::map<std::string, std::string> batchDeleteErrors;  // key -> S3 error code a batch delete reports for it
  std::size_t minPartSize = 0;       // every part but the last must be this large (S3 itself: 5 MiB)

  std::function<platform::Date()> clock;  // empty: the current time; must not call the endpoint
  std::size_t requestLogLimit = 0;   // 0: keep every request; else the newest ones
  std::size_t threads = 32;          // most server threads, started as connections need them; a held
                                     // or stalled request occupies one
};

// A recorded request. Header names are lowercase; the Authorization header's signature and a
// presigned URL's signature are replaced by "<redacted>".
struct FakeDriveRequest {
  std::uint64_t id = 0;
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // the path as sent, still percent-encoded
  std::string query;   // the query as sent, without "?"
  std::vector<std::pair<std::string, std::string>> queryPairs;  // decoded, in the order sent
  std::map<std::string, std::string> headers;
  std::string bucket;  // decoded; empty at account level
  std::string key;     // decoded; empty at bucket level
  std::size_t bodySize = 0;  // as received on the wire
  std::string body;          // kept when at most 64 KiB
  int status = 0;            // the answer's status; 0 while unanswered or when the connection was dropped

  bool hasQuery(const std::string& name) const;
  std::string queryValue(const std::string& name) const;  // "" when absent
  std::string header(const std::string& lowercaseName) const;  // "" when absent
};

// Which requests a fault, a hold or a count applies to.
struct FakeDriveRequestMatch {
  std::string method{};          // "" matches every method
  std::string path{};            // glob over "/<bucket>[/<key>]" (decoded; "*" crosses "/"); "" matches every path
  std::string queryParameter{};  // "" matches any query; else the query must carry this parameter, or,
                                 // written "name=value", carry it with that value (decoded)

  bool matches(const FakeDriveRequest& request) const;
};

// Lets a test stop requests at a point and let them go later.
class FakeDriveHold {
 public:
  // Waits until `count` requests have reached the hold; gives false when the timeout passed first.
  bool waitForArrivals(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  std::size_t arrivals() const;
  // Lets every held request go, and every later one pass at once.
  void release();

 private:
  friend class FakeDriveEndpoint;
  void enter();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t arrivals_ = 0;
  bool released_ = false;
};

// A scripted fault: the next `times` requests that match get it instead of (or around) their
// normal answer. Build one with a factory, then narrow it with `on`.
struct FakeDriveFault {
  enum class Action {
    answer,             // a status with an S3 error document (or no body), or a literal body
    errorIn200,         // 200 whose body is an S3 error document; nothing is applied
    stall,              // wait, then answer normally
    stallMidBody,       // answer normally, pausing after half of the body
    trickle,            // answer normally, sending the body `trickleBytes` at a time, `delay` apart
    drop,               // close the connection without an answer; nothing is applied
    dropAfterApplying,  // apply the request, then close the connection without an answer
    dropMidBody,        // answer normally but close the connection after half of the body
    shortBody,          // send only the first half of the body, with a Content-Length to match, as a
                        // proxy that cuts an answer and passes it on as whole
    understatedLength,  // send the whole body under a Content-Length `missingBytes` short of it, then
                        // close the connection ("Connection: close")
    hold,               // wait at a FakeDriveHold, then answer normally
    holdMidBody,        // take `bodyBytes` of the request's body, wait at a FakeDriveHold, then go on
    before,             // run a callback (which may use the seeding API), then answer normally
    kill,               // a kill point: kill a process, then close the connection without an answer
  };

  Action action = Action::answer;
  FakeDriveRequestMatch match;
  int times = 1;  // 0: every matching request, until the faults are cleared
  int skip = 0;   // matching requests that pass untouched before the fault applies
  int status = 0;
  std::string code;            // S3 error code; with a message it makes the error document
  std::string message;
  bool codeInHeader = false;   // also send the code as "x-amz-error-code"
  bool literal = false;        // send contentType and body as they are
  std::string contentType;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::shared_ptr<FakeDriveHold> gate;
  std::function<void()> callback;
  std::function<int()> victim;  // kill: the process id to kill, asked when the request arrives
  bool afterApplying = false;   // kill: apply the request first
  std::size_t missingBytes = 0; // understatedLength: how far the Content-Length falls short
  std::size_t trickleBytes = 0; // trickle: the bytes sent at a time
  std::size_t bodyBytes = 0;    // holdMidBody: the bytes of the request's body taken before the hold

  // An S3 error: the document holds the code and message when either is given; else no body.
  static FakeDriveFault error(int status, std::string code = "", std::string message = "");
  static FakeDriveFault literalAnswer(int status, std::string contentType, std::string body);
  static FakeDriveFault errorIn200(std::string code, std::string message = "");
  static FakeDriveFault stall(std::chrono::milliseconds delay);
  static FakeDriveFault stallMidBody(std::chrono::milliseconds delay);
  // A slow link that keeps moving: `bytes` of the body, then a pause of `every`, and so on.
  static FakeDriveFault trickle(std::size_t bytes, std::chrono::milliseconds every);
  static FakeDriveFault drop();
  static FakeDriveFault dropAfterApplying();
  static FakeDriveFault dropMidBody();
  static FakeDriveFault shortBody();
  static FakeDriveFault understatedLength(std::size_t missingBytes);
  static FakeDriveFault holdAt(std::shared_ptr<FakeDriveHold> gate);
  // Stops taking the request's body once `bytes` of it arrived (at least one read's worth),
  // until the hold is let go: the sender is then partway through its body.
  static FakeDriveFault holdMidBody(std::shared_ptr<FakeDriveHold> gate, std::size_t bytes);
  static FakeDriveFault before(std::function<void()> callback);
  // A kill point: when a matching request arrives, the process `victim` names is killed with
  // SIGKILL before the request is applied (or right after, with `afterApplying`). The request gets
  // no answer, and the endpoint goes on only once the process is gone, so it cannot react.
  static FakeDriveFault killPoint(std::function<int()> victim, bool afterApplying = false);

  FakeDriveFault& on(std::string method, std::string path = "", std::string queryParameter = "");
  FakeDriveFault& repeat(int count);  // 0: for good
  FakeDriveFault& after(int passing);  // let this many matching requests pass first
  FakeDriveFault& withCodeHeader();
};

struct FakeObjectOptions {
  std::string contentType = "application/octet-stream";
  std::map<std::string, std::string> metadata{};  // lowercase "x-amz-meta-*" names and stored content headers
  std::string bucket{};       // "": the default bucket
  bool recordInFeed = true;
};

struct FakeGenerateOptions {
  std::string prefix{};              // put before every key, e.g. "seed/"
  std::size_t foldersPerLevel = 10;
  std::size_t depth = 2;           // folder levels above each file
  std::string bucket{};              // "": the default bucket
  bool recordInFeed = false;
};

class FakeDriveEndpoint {
 public:
  // Starts serving at once unless `startNow` is false.
  explicit FakeDriveEndpoint(FakeDriveSettings settings = {}, bool startNow = true);
  ~FakeDriveEndpoint();
  FakeDriveEndpoint(const FakeDriveEndpoint&) = delete;
  FakeDriveEndpoint& operator=(const FakeDriveEndpoint&) = delete;

  void start();  // throws std::runtime_error when the port cannot be bound
  void stop();   // lets held and stalled requests go, then waits for the server's threads
  bool running() const;

  int port() const;
  std::string origin() const;    // "http://127.0.0.1:<port>"
  std::string endpoint() const;  // origin and base path: what a client takes as its endpoint
  std::string bucket() const;    // the default bucket
  VabeKit::DriveS3Credentials credentials() const;
  // More keys (FakeDriveSettings::moreKeys): one added is accepted at once, one removed refused at once.
  void addKey(FakeDriveKey key);
  bool removeKey(const std::string& accessKeyId);

  FakeDriveSettings settings() const;
  // Changes the settings under the endpoint's lock; `change` must not call the endpoint. Port and
  // threads take effect at the next start.
  void configure(const std::function<void(FakeDriveSettings&)>& change);

  // Seeding and inspection. An empty bucket name means the default bucket.
  std::string putObject(const std::string& key, const std::string& content, const FakeObjectOptions& options = {});
  std::optional<FakeDriveObject> object(const std::string& key, const std::string& bucket = "") const;
  std::vector<FakeDriveObject> objects(const std::string& prefix = "", const std::string& bucket = "") const;
  std::vector<std::string> keys(const std::string& prefix = "", const std::string& bucket = "") const;
  std::size_t objectCount(const std::string& bucket = "") const;
  bool removeObject(const std::string& key, const std::string& bucket = "", bool recordInFeed = true);
  bool expireObject(const std::string& key, const std::string& bucket = "");  // with an "expire" row
  // Objects "<prefix>folder-NN/.../file-NNNNNN.txt", spread evenly over the folders; gives their keys.
  std::vector<std::string> generateObjects(std::size_t count, const FakeGenerateOptions& options = {});
  void createBucket(const std::string& name);
  std::vector<std::string> bucketNames() const;

  std::vector<FakeDriveChange> feed(const std::string& bucket = "") const;
  std::int64_t feedHead(const std::string& bucket = "") const;
  std::int64_t appendFeedRecord(FakeDriveChange change, const std::string& bucket = "");  // gives its seq
  // Forgets every record, as a service whose feed was reset: the next change is number 1 again.
  void resetFeed(const std::string& bucket = "");

  // Ids of multipart uploads neither completed nor aborted; also listed over HTTP (GET ?uploads).
  std::vector<std::string> openUploads() const;
  std::vector<std::string> abortedUploads() const;  // ids, in the order aborted

  // The request log.
  std::vector<FakeDriveRequest> requests() const;
  std::vector<FakeDriveRequest> requests(const FakeDriveRequestMatch& match) const;
  std::size_t countRequests(const FakeDriveRequestMatch& match) const;
  void clearRequests();

  // Scripted faults, consumed in the order added.
  void addFault(FakeDriveFault fault);
  void clearFaults();
  std::size_t pendingFaults() const;

 private:
  void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader);
  // The first fault that applies; a hold within the body (`inBody`) is taken before the body is read, every other after.
  std::optional<FakeDriveFault> takeFault(const FakeDriveRequest& request, bool inBody = false);
  void finishRequest(std::uint64_t id, int status);
  bool waitWhileRunning(std::chrono::milliseconds delay);
  std::string bucketOrDefault(const std::string& bucket) const;
  platform::Date now() const;

  mutable std::mutex mutex_;  // guards everything below except the server itself
  FakeDriveSettings settings_;
  std::unique_ptr<fake::Store> store_;
  std::vector<FakeDriveRequest> log_;
  std::uint64_t nextRequestId_ = 1;
  std::vector<std::pair<FakeDriveFault, int>> faults_;  // with the uses left (0: for good)
  std::vector<std::shared_ptr<FakeDriveHold>> holds_;

  mutable std::mutex lifecycle_;  // start and stop
  std::unique_ptr<httplib::Server> server_;
  std::thread serverThread_;
  int port_ = 0;
  bool stopping_ = false;
  std::condition_variable stopped_;  // wakes stalls when the endpoint stops
};

}  // namespace testsupport
