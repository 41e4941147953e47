#include "support/FakeService.h"

#include <cctype>
#include <stdexcept>

#include "VabeKit/Base64.h"
#include "support/LoopbackServer.h"
#include "platform/foundation/UUID.h"

namespace testsupport {
namespace {

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The first top-level field of a GraphQL document: the first name after its first "{".
std::string firstField(const std::string& query) {
  const auto brace = query.find('{');
  if (brace == std::string::npos) return {};
  std::size_t i = brace + 1;
  while (i < query.size() && (std::isspace(static_cast<unsigned char>(query[i])) || query[i] == ',')) ++i;
  std::size_t end = i;
  while (end < query.size() && (std::isalnum(static_cast<unsigned char>(query[end])) || query[end] == '_')) ++end;
  return query.substr(i, end - i);
}

std::string bearerOf(const std::string& authorization) {
  constexpr std::string_view prefix = "Bearer ";
  if (authorization.size() <= prefix.size() || authorization.compare(0, prefix.size(), prefix) != 0) return {};
  return authorization.substr(prefix.size());
}

FakeServiceReply unauthorized() { return FakeServiceReply::json(401, {{"error", {{"message", "Unauthorized"}}}}); }

nlohmann::json approvalResult(const std::string& text, nlohmann::json record) {
  nlohmann::json result = fakeToolError(text);
  result["_meta"] = {{"io.quillmere/approval", std::move(record)}};
  return result;
}

}  // namespace

std::string FakeServiceRequest::header(const std::string& lowercaseName) const {
  const auto found = headers.find(lowercaseName);
  return found == headers.end() ? std::string() : found->second;
}

FakeServiceReply FakeServiceReply::json(int status, const nlohmann::json& body) {
  return {status, "application/json", body.dump(), {}};
}

FakeServiceReply FakeServiceReply::data(const std::string& field, const nlohmann::json& value) {
  return json(200, {{"data", {{field, value}}}});
}

FakeServiceReply FakeServiceReply::graphError(const std::string& message, const std::string& code, int status) {
  nlohmann::json error = {{"message", message}};
  if (!code.empty()) error["extensions"] = {{"code", code}};
  return json(status, {{"errors", nlohmann::json::array({error})}});
}

FakeServiceReply FakeServiceReply::empty(int status) { return {status, "", "", {}}; }

nlohmann::json fakeToolText(const std::string& text) {
  return {{"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}};
}

nlohmann::json fakeToolError(const std::string& text, const std::optional<nlohmann::json>& structured) {
  nlohmann::json result = fakeToolText(text);
  result["isError"] = true;
  if (structured) result["structuredContent"] = *structured;
  return result;
}

FakeHeldStep FakeHeldStep::pending(std::chrono::milliseconds delay) {
  FakeHeldStep step;
  step.delay = delay;
  return step;
}
FakeHeldStep FakeHeldStep::executed() { return {Kind::executed}; }
FakeHeldStep FakeHeldStep::executedUnreadable() { return {Kind::executedUnreadable}; }
FakeHeldStep FakeHeldStep::denied(std::string by, std::string reason) {
  return {Kind::denied, std::move(by), std::move(reason)};
}
FakeHeldStep FakeHeldStep::expired() { return {Kind::expired}; }
FakeHeldStep FakeHeldStep::transient(std::string code) { return {Kind::transient, {}, {}, std::move(code)}; }
FakeHeldStep FakeHeldStep::httpStatus(int status, std::string message) {
  FakeHeldStep step{Kind::httpStatus};
  step.status = status;
  step.text = std::move(message);
  return step;
}

FakeService::FakeService() : server_(std::make_unique<LoopbackServer>()) {
  firstToken_ = issueAccessToken(user_.id, user_.organizationId);
  installIdentity();
  installDevices();
  auto handler = [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); };
  auto& server = server_->server();
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);
  server_->start();
}

FakeService::~FakeService() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  server_->stop();
}

void FakeService::pauseWhileRunning(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  stopped_.wait_for(lock, delay, [this] { return stopping_; });
}

std::string FakeService::origin() const { return server_->origin(); }
int FakeService::port() const { return server_->port(); }

std::string FakeService::accessToken() const {
  std::lock_guard guard(mutex_);
  return firstToken_;
}

void FakeService::acceptToken(const std::string& token) {
  std::lock_guard guard(mutex_);
  tokens_[token] = FakeServiceSession{user_.id, user_.organizationId};
}

std::string fakeAccessToken(const FakeServiceSession& session) {
  nlohmann::json claims = {{"sub", session.subject}, {"jti", platform::newUUIDString()}};
  if (session.organizationId) claims["org_id"] = *session.organizationId;
  return VabeKit::base64url(std::string_view(R"({"alg":"none","typ":"JWT"})")) + "." +
         VabeKit::base64url(std::string_view(claims.dump())) + ".fake";
}

std::string FakeService::issueAccessToken(const std::string& subject, const std::optional<std::string>& organizationId) {
  const std::string token = fakeAccessToken({subject, organizationId});
  std::lock_guard guard(mutex_);
  tokens_[token] = FakeServiceSession{subject, organizationId};
  return token;
}

std::optional<FakeServiceSession> FakeService::sessionOf(const std::string& accessToken) const {
  std::lock_guard guard(mutex_);
  const auto found = tokens_.find(accessToken);
  if (found == tokens_.end()) return std::nullopt;
  return found->second;
}

VabeKit::QuillmereEnvironment FakeService::environment() const {
  return {origin(), origin(), origin(), clientId()};
}

void FakeService::revokeToken(const std::string& token) {
  std::lock_guard guard(mutex_);
  tokens_.erase(token);
}

bool FakeService::tokenAccepted(const std::string& token) const {
  std::lock_guard guard(mutex_);
  return tokens_.count(token) > 0;
}

void FakeService::onGraph(const std::string& field, FakeGraphHandler handler) {
  std::lock_guard guard(mutex_);
  graphHandlers_[field] = std::move(handler);
}

void FakeService::onTool(const std::string& name, FakeToolHandler handler) {
  std::lock_guard guard(mutex_);
  toolHandlers_[name] = std::move(handler);
}

void FakeService::answerToolsAsEventStream(bool eventStream) {
  std::lock_guard guard(mutex_);
  eventStream_ = eventStream;
}

std::string FakeService::holdNext(const std::string& field, std::vector<FakeHeldStep> course, int heldStatus) {
  std::lock_guard guard(mutex_);
  const std::string id = "ap_" + std::to_string(nextApproval_++);
  approvals_[id] = Approval{{}, std::move(course), 0};
  holds_[field].push_back({id, heldStatus});
  return id;
}

std::size_t FakeService::stepsLeft(const std::string& approvalId) const {
  std::lock_guard guard(mutex_);
  const auto found = approvals_.find(approvalId);
  if (found == approvals_.end()) return 0;
  return found->second.course.size() - found->second.next;
}

void FakeService::failNext(const std::string& path, FakeServiceReply reply, int times) {
  std::lock_guard guard(mutex_);
  failures_[path].push_back({std::move(reply), times});
}

void FakeService::route(const std::string& method, const std::string& path, RouteHandler handler) {
  std::lock_guard guard(mutex_);
  routes_[{method, path}] = std::move(handler);
}

std::vector<FakeServiceRequest> FakeService::requests() const {
  std::lock_guard guard(mutex_);
  return log_;
}

std::vector<FakeServiceRequest> FakeService::requestsTo(const std::string& path) const {
  std::lock_guard guard(mutex_);
  std::vector<FakeServiceRequest> found;
  for (const auto& request : log_)
    if (request.path == path) found.push_back(request);
  return found;
}

void FakeService::clearRequests() {
  std::lock_guard guard(mutex_);
  log_.clear();
}

void FakeService::serve(const httplib::Request& raw, httplib::Response& response) {
  FakeServiceRequest request;
  request.method = raw.method;
  // The path as sent, still percent-encoded (httplib's own is decoded).
  const auto question = raw.target.find('?');
  request.path = raw.target.substr(0, question);
  if (question != std::string::npos) request.query = raw.target.substr(question + 1);
  for (const auto& [name, value] : raw.headers) request.headers.emplace(lowercase(name), value);
  if (auto authorization = request.headers.find("authorization"); authorization != request.headers.end()) {
    request.credential = bearerOf(authorization->second);
    authorization->second = "<redacted>";
  }
  request.body = raw.body;

  const FakeServiceReply reply = dispatch(request);
  {
    std::lock_guard guard(mutex_);
    FakeServiceRequest logged = request;
    logged.credential.clear();
    log_.push_back(std::move(logged));
  }
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (!reply.body.empty() || !reply.contentType.empty())
    response.set_content(reply.body, reply.contentType.empty() ? "application/octet-stream" : reply.contentType);
}

std::optional<FakeServiceReply> FakeService::scriptedFailure(const std::string& path) {
  std::lock_guard guard(mutex_);
  auto found = failures_.find(path);
  if (found == failures_.end() || found->second.empty()) return std::nullopt;
  auto& [reply, times] = found->second.front();
  FakeServiceReply chosen = reply;
  if (--times == 0) found->second.erase(found->second.begin());
  return chosen;
}

FakeServiceReply FakeService::dispatch(FakeServiceRequest& request) {
  if (auto failure = scriptedFailure(request.path)) return *failure;
  if (request.path == "/graphql" && request.method == "POST") return graph(request);
  if (request.path == "/mcp" && request.method == "POST") return tools(request);
  RouteHandler handler;
  {
    std::lock_guard guard(mutex_);
    const auto found = routes_.find({request.method, request.path});
    if (found != routes_.end()) {
      handler = found->second;
    } else {
      for (const auto& [key, candidate] : routes_) {
        const auto& [method, path] = key;
        if (method == request.method && path.ends_with('*') &&
            request.path.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0) {
          handler = candidate;
          break;
        }
      }
    }
  }
  if (handler) return handler(request);
  return FakeServiceReply::json(404, {{"error", {{"message", "no such route"}}}});
}

FakeServiceReply FakeService::graph(FakeServiceRequest& request) {
  if (!tokenAccepted(request.credential)) return unauthorized();
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("query") || !body["query"].is_string())
    return FakeServiceReply::json(400, {{"errors", {{{"message", "the body is not a GraphQL request"}}}}});
  FakeGraphCall call{firstField(body["query"]), body["query"], body.value("variables", nlohmann::json()),
                     request.credential};
  request.operation = call.field;

  std::optional<std::string> approvalId;
  int heldStatus = 200;
  {
    std::lock_guard guard(mutex_);
    auto found = holds_.find(call.field);
    if (found != holds_.end() && !found->second.empty()) {
      approvalId = found->second.front().first;
      heldStatus = found->second.front().second;
      found->second.erase(found->second.begin());
      approvals_[*approvalId].call = call;
    }
  }
  if (approvalId) {
    nlohmann::json error = {{"message", "This write waits for an owner's approval."},
                            {"extensions", {{"reason", "approval_pending"}, {"approvalId", *approvalId}}}};
    return FakeServiceReply::json(heldStatus, {{"errors", nlohmann::json::array({error})}, {"data", nullptr}});
  }
  return runGraph(call);
}

FakeServiceReply FakeService::runGraph(const FakeGraphCall& call) {
  FakeGraphHandler handler;
  {
    std::lock_guard guard(mutex_);
    const auto found = graphHandlers_.find(call.field);
    if (found != graphHandlers_.end()) handler = found->second;
  }
  if (!handler) return FakeServiceReply::graphError("Cannot query field \"" + call.field + "\"", "GRAPHQL_VALIDATION_FAILED");
  return handler(call);
}

FakeServiceReply FakeService::tools(FakeServiceRequest& request) {
  if (!tokenAccepted(request.credential)) return unauthorized();
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const auto params = body.is_object() ? body.value("params", nlohmann::json()) : nlohmann::json();
  const nlohmann::json id = body.is_object() ? body.value("id", nlohmann::json()) : nlohmann::json();
  nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", id}};
  if (body.is_discarded() || !body.is_object() || body.value("jsonrpc", "") != "2.0" ||
      body.value("method", "") != "tools/call" || !params.is_object() || !params.value("name", nlohmann::json()).is_string()) {
    message["error"] = {{"code", -32600}, {"message", "Invalid Request"}};
  } else {
    FakeToolCall call{params["name"], params.value("arguments", nlohmann::json::object()), request.credential};
    if (!call.arguments.is_object()) call.arguments = nlohmann::json::object();
    request.operation = call.name;
    std::optional<FakeServiceReply> reply;
    message["result"] = callTool(call, reply);
    if (reply) return *reply;
  }
  bool eventStream;
  {
    std::lock_guard guard(mutex_);
    eventStream = eventStream_;
  }
  if (!eventStream) return FakeServiceReply::json(200, message);
  return {200, "text/event-stream", "event: message\ndata: " + message.dump() + "\n\n", {}};
}

nlohmann::json FakeService::callTool(const FakeToolCall& call, std::optional<FakeServiceReply>& reply) {
  if (call.name == "manage__approval_wait") return approvalWait(call, reply);
  FakeToolHandler handler;
  {
    std::lock_guard guard(mutex_);
    const auto found = toolHandlers_.find(call.name);
    if (found != toolHandlers_.end()) handler = found->second;
  }
  if (!handler) return fakeToolError("Unknown tool: " + call.name);
  return handler(call);
}

nlohmann::json FakeService::approvalWait(const FakeToolCall& call, std::optional<FakeServiceReply>& reply) {
  const std::string id = call.arguments.value("approval_id", "");
  FakeHeldStep step;
  FakeGraphCall held;
  {
    std::lock_guard guard(mutex_);
    auto found = approvals_.find(id);
    if (found == approvals_.end() || found->second.next >= found->second.course.size())
      return fakeToolError("No approval " + id + " is waiting.");
    step = found->second.course[found->second.next++];
    held = found->second.call;
  }
  using Kind = FakeHeldStep::Kind;
  switch (step.kind) {
    case Kind::pending:
      if (step.delay.count() > 0) pauseWhileRunning(step.delay);
      return approvalResult("Still waiting for an owner.", {{"status", "pending_approval"}});
    case Kind::executed: return approvalResult(runGraph(held).body, {{"status", "executed"}});
    case Kind::executedUnreadable: runGraph(held); return approvalResult("done", {{"status", "executed"}});
    case Kind::denied: {
      nlohmann::json record = {{"status", "denied"}};
      if (!step.by.empty()) record["decided_by"] = step.by;
      if (!step.reason.empty()) record["reason"] = step.reason;
      return approvalResult("Denied.", std::move(record));
    }
    case Kind::expired: return approvalResult("Expired.", {{"status", "expired"}});
    case Kind::transient:
      return fakeToolError("The approval coordinator is unreachable.", nlohmann::json{{"error", {{"code", step.code}}}});
    case Kind::httpStatus:
      reply = step.text.empty() ? FakeServiceReply::empty(step.status)
                                : FakeServiceReply::json(step.status, {{"error", {{"message", step.text}}}});
      return nullptr;
  }
  return nullptr;
}

}  // namespace testsupport
