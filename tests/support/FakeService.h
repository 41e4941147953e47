#pragma once
// An in-process stand-in for the Quillmere service on 127.0.0.1 (an ephemeral port): the
// GraphQL endpoint "/graphql" and the tool endpoint "/mcp", both behind bearer tokens,
// writes held for an owner's approval whose course a test scripts, and a request log.
//
//   testsupport::FakeService service;                      // started at once
//   service.onGraph("registerDevice", [](const FakeGraphCall& call) {
//     return FakeServiceReply::data("registerDevice", {{"__typename", "RegisterDeviceSuccess"}});
//   });
//   service.onTool("drive__s3_credentials_create", [](const FakeToolCall&) { return fakeToolText("{...}"); });
//   service.holdNext("registerDevice", {FakeHeldStep::pending(), FakeHeldStep::executed()});
//   apiUrl: service.origin(), access token: service.accessToken()
//
// Handlers are kept per GraphQL field and per tool; other routes (the identity provider,
// device endpoints) join through `route`. Handlers run on the server's threads and must
// not call back into the service's locked parts other than through its public API.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VabeKit/service/SessionEnvironment.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace testsupport {

class LoopbackServer;
class FakeDriveEndpoint;

// One request as received. Header names are lower-case; the Authorization header's
// credential is replaced by "<redacted>", so logs and failures never show a token.
struct FakeServiceRequest {
  std::string method;
  std::string path;   // as sent, still percent-encoded
  std::string query;  // without "?"
  std::map<std::string, std::string> headers;
  std::string body;
  std::string operation;   // the GraphQL top-level field or the tool's name; "" for other routes
  std::string credential;  // the bearer credential (kept for the handlers, never logged)

  std::string header(const std::string& lowercaseName) const;  // "" when absent
};

struct FakeServiceReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{};  // more header fields

  static FakeServiceReply json(int status, const nlohmann::json& body);
  // 200 {"data":{field: value}}
  static FakeServiceReply data(const std::string& field, const nlohmann::json& value);
  // {"errors":[{"message":..., "extensions":{"code":...}}]} with `status`
  static FakeServiceReply graphError(const std::string& message, const std::string& code = "", int status = 200);
  static FakeServiceReply empty(int status);
};

struct FakeGraphCall {
  std::string field;  // the first top-level field of the document
  std::string query;
  nlohmann::json variables;  // null when the request had none
  std::string accessToken;
};
using FakeGraphHandler = std::function<FakeServiceReply(const FakeGraphCall&)>;

struct FakeToolCall {
  std::string name;
  nlohmann::json arguments;  // always an object
  std::string accessToken;
};
// Gives the tool's "result" object (see fakeToolText and fakeToolError).
using FakeToolHandler = std::function<nlohmann::json(const FakeToolCall&)>;

// {"content":[{"type":"text","text": text}]}
nlohmann::json fakeToolText(const std::string& text);
// {"content":[{"type":"text","text": text}],"isError":true}, with "structuredContent" when given
nlohmann::json fakeToolError(const std::string& text, const std::optional<nlohmann::json>& structured = std::nullopt);

// The user the identity provider signs in.
struct FakeServiceUser {
  std::string id = "user_01ADA";
  std::string email = "ada@example.com";
  std::optional<std::string> organizationId = "org_01ADA";  // none: a personal organization is provisioned on demand
};

// Who an access token belongs to.
struct FakeServiceSession {
  std::string subject;
  std::optional<std::string> organizationId;
};

// A JSON Web Token (not signed) whose claims name the session's subject and organization.
std::string fakeAccessToken(const FakeServiceSession& session);

// A device registered with the service.
struct FakeDevice {
  std::string id;
  std::string slug;
  std::string name;
  std::string platform;
  std::string hostVersion;
  std::string credential;
  std::string organizationId;
  bool paused = false;
};

// The organization's Drive as the service hands it out (see FakeServiceDrive.cpp).
struct FakeServiceDrive {
  std::string endpoint;  // what minted keys name as their endpoint
  // Makes the key of each mint; empty: a new random key.
  std::function<std::pair<std::string, std::string>()> mintKey;  // (access key id, secret)
  // Told of each revoked key.
  std::function<void(const std::string& accessKeyId)> onRevoke;
  std::optional<std::string> ownBucket;  // what the own-bucket query answers
  bool actsAsUser = true;                // minted keys act for the user who minted them

  // Minted keys reach `buckets` of the fake Drive endpoint at once; revoked ones are
  // refused from then on. `endpoint` must outlive the service's use of it.
  static FakeServiceDrive on(FakeDriveEndpoint& endpoint, std::vector<std::string> buckets);
};

// A key the service minted.
struct FakeMintedKey {
  std::string accessKeyId;
  std::string label;
  std::string organizationId;
  std::optional<std::string> actsAs;
  bool revoked = false;
};

// One answer of the tool "manage__approval_wait" in a held write's course.
struct FakeHeldStep {
  enum class Kind {
    pending,         // not decided yet (after `delay`, as a long poll would)
    executed,        // approved: the held write runs now, and its GraphQL answer is the wait's answer
    executedUnreadable,  // approved and run, but the answer holds no GraphQL answer
    denied,          // with `by` and `reason` when not empty
    expired,
    transient,       // an error result whose code is `code` (an unreachable coordinator by default)
    httpStatus,      // this status, with {"error":{"message": text}} when `text` is not empty
  };

  Kind kind = Kind::pending;
  std::string by{};
  std::string reason{};
  std::string code{};
  std::string text{};
  int status = 0;
  std::chrono::milliseconds delay{0};

  static FakeHeldStep pending(std::chrono::milliseconds delay = {});
  static FakeHeldStep executed();
  static FakeHeldStep executedUnreadable();
  static FakeHeldStep denied(std::string by = "", std::string reason = "");
  static FakeHeldStep expired();
  static FakeHeldStep transient(std::string code = "approval_coordinator_unreachable");
  static FakeHeldStep httpStatus(int status, std::string message = "");
};

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string origin() const;  // "http://127.0.0.1:<port>": the API origin
  int port() const;
  // The app's environment for this service: every origin is origin(), the client id is clientId().
  VabeKit::QuillmereEnvironment environment() const;

  // Access tokens /graphql and /mcp accept; one, for the user, is made at the start.
  std::string accessToken() const;
  void acceptToken(const std::string& token);  // for the user, in the user's organization
  void revokeToken(const std::string& token);
  bool tokenAccepted(const std::string& token) const;
  // A new access token for `subject` in `organizationId`, accepted at once: a JSON Web
  // Token (not signed) whose claims name the subject.
  std::string issueAccessToken(const std::string& subject, const std::optional<std::string>& organizationId);
  std::optional<FakeServiceSession> sessionOf(const std::string& accessToken) const;

  // The identity provider (see FakeServiceIdentity.cpp): "/user_management/authorize"
  // redirects to the redirect URI with a code and the state at once (the user is signed
  // in already); "/user_management/authenticate" trades a code whose verifier matches its
  // S256 challenge, or a refresh token (used once: the answer holds a new one), for tokens.
  void setUser(FakeServiceUser user);
  FakeServiceUser user() const;
  std::string clientId() const;
  // The lifetime token answers name in "expires_in"; none leaves it out, as WorkOS does.
  void setTokenLifetime(std::optional<double> seconds);
  bool refreshTokenValid(const std::string& refreshToken) const;
  // The next authorize request redirects with this OAuth error instead of a code.
  void refuseNextSignIn(const std::string& error);

  // Devices (see FakeServiceDevices.cpp): registration (GraphQL "registerDevice"), the
  // owner's "pauseDevice" and "resumeDevice", and "/devices/<id>/pause" and "/resume" with
  // the device credential.
  void takeSlug(const std::string& slug);  // a slug another device has already
  std::vector<FakeDevice> devices() const;
  std::optional<FakeDevice> device(const std::string& id) const;

  // Answers GraphQL documents whose first top-level field is `field`. A field without a
  // handler is answered with a GraphQL error.
  void onGraph(const std::string& field, FakeGraphHandler handler);
  // Answers the tool `name`. A tool without a handler is answered with an error result.
  void onTool(const std::string& name, FakeToolHandler handler);
  // Tool answers as plain JSON (false) or as an event stream (true).
  void answerToolsAsEventStream(bool eventStream);

  // The next GraphQL call of `field` is held: answered with an "approval_pending" error
  // (with `heldStatus`) and a new approval id, which it gives. The approval's waits then
  // answer the steps of `course` in turn; past the end, an error result.
  std::string holdNext(const std::string& field, std::vector<FakeHeldStep> course, int heldStatus = 200);
  // How many waits the approval still has to answer.
  std::size_t stepsLeft(const std::string& approvalId) const;

  // The next `times` requests to `path` get `reply` instead of their answer.
  void failNext(const std::string& path, FakeServiceReply reply, int times = 1);

  // The Drive key tools "drive__s3_credentials_create" and "drive__s3_credentials_revoke"
  // and the own-bucket query "driveS3Endpoint", over `drive`.
  void serveDrive(FakeServiceDrive drive);
  std::vector<FakeMintedKey> mintedKeys() const;

  // A route of its own. Requests reach it after the scripted failures; the handler gives
  // the reply. A path ending in "*" takes every path that begins with what comes before.
  using RouteHandler = std::function<FakeServiceReply(const FakeServiceRequest&)>;
  void route(const std::string& method, const std::string& path, RouteHandler handler);

  std::vector<FakeServiceRequest> requests() const;
  std::vector<FakeServiceRequest> requestsTo(const std::string& path) const;
  void clearRequests();

 private:
  struct Approval {
    FakeGraphCall call;
    std::vector<FakeHeldStep> course;
    std::size_t next = 0;
  };

  void installIdentity();
  void installDevices();
  FakeServiceReply authorize(const FakeServiceRequest& request);
  FakeServiceReply authenticate(const FakeServiceRequest& request);
  FakeServiceReply deviceEndpoint(const FakeServiceRequest& request);
  FakeServiceReply registerDevice(const FakeGraphCall& call);
  FakeServiceReply ownerPause(const FakeGraphCall& call, bool paused);
  FakeServiceReply provisionOrganization(const FakeGraphCall& call);
  nlohmann::json tokenAnswer(const FakeServiceSession& session);
  nlohmann::json mintKey(const FakeToolCall& call);
  nlohmann::json revokeKey(const FakeToolCall& call);

  void serve(const httplib::Request& request, httplib::Response& response);
  FakeServiceReply dispatch(FakeServiceRequest& request);
  FakeServiceReply graph(FakeServiceRequest& request);
  FakeServiceReply tools(FakeServiceRequest& request);
  // The tool's result, or in `reply` an HTTP answer that replaces the whole message.
  nlohmann::json callTool(const FakeToolCall& call, std::optional<FakeServiceReply>& reply);
  nlohmann::json approvalWait(const FakeToolCall& call, std::optional<FakeServiceReply>& reply);
  FakeServiceReply runGraph(const FakeGraphCall& call);
  std::optional<FakeServiceReply> scriptedFailure(const std::string& path);
  // Sleeps for `delay`, or until the service stops.
  void pauseWhileRunning(std::chrono::milliseconds delay);

  struct Code {
    std::string challenge;
    std::string redirectURI;
    FakeServiceSession session;
  };

  mutable std::mutex mutex_;
  std::map<std::string, FakeServiceSession> tokens_;
  std::string firstToken_;
  FakeServiceUser user_;
  std::string clientId_ = "client_FAKESERVICE0000000000000000";
  std::optional<double> tokenLifetime_;
  std::map<std::string, Code> codes_;
  std::map<std::string, FakeServiceSession> refreshTokens_;
  std::optional<std::string> signInError_;
  int nextOrganization_ = 1;
  std::set<std::string> takenSlugs_;
  std::map<std::string, FakeDevice> devices_;
  int nextDevice_ = 1;
  std::optional<FakeServiceDrive> drive_;
  std::vector<FakeMintedKey> mintedKeys_;
  std::map<std::string, FakeGraphHandler> graphHandlers_;
  std::map<std::string, FakeToolHandler> toolHandlers_;
  bool eventStream_ = false;
  std::map<std::string, std::vector<std::pair<std::string, int>>> holds_;  // field -> (approval id, status)
  std::map<std::string, Approval> approvals_;
  int nextApproval_ = 1;
  std::map<std::string, std::vector<std::pair<FakeServiceReply, int>>> failures_;
  std::map<std::pair<std::string, std::string>, RouteHandler> routes_;
  std::vector<FakeServiceRequest> log_;
  bool stopping_ = false;
  std::condition_variable stopped_;

  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace testsupport
