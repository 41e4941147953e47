// The fake Drive endpoint's server: lifecycle, the path of one request from the socket to the
// operations and back, scripted faults, and the request log.
#include "support/FakeDriveEndpoint.h"

#include <fnmatch.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "support/FakeDriveAuth.h"
#include "support/FakeDriveS3.h"
#include "support/FakeDriveServer.h"
#include "support/FakeDriveStore.h"
#include "support/FakeDriveXML.h"

namespace testsupport {

namespace {

constexpr std::size_t keptBodyLimit = 64 * 1024;

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Signatures are bearer secrets for a while; the log keeps everything else.
std::string redactAuthorization(const std::string& value) {
  auto at = value.find("Signature=");
  if (at == std::string::npos) return value;
  auto end = value.find(',', at);
  return value.substr(0, at) + "Signature=<redacted>" + (end == std::string::npos ? "" : value.substr(end));
}

std::string redactQuery(const std::string& query) {
  auto at = query.find("X-Amz-Signature=");
  if (at == std::string::npos) return query;
  auto end = query.find('&', at);
  return query.substr(0, at) + "X-Amz-Signature=<redacted>" + (end == std::string::npos ? "" : query.substr(end));
}

bool isPseudoHeader(const std::string& name) {
  return name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" || name == "REMOTE_PORT";
}

void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A client that hangs up mid-answer must not end the test process.
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
  });
}

// Whether the process has ended: gone, or a zombie waiting for its parent.
bool hasEnded(int pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// Kills with SIGKILL and waits (a bounded while) until the process is gone, so that nothing it
// does after the kill point can reach the endpoint.
void killAndWait(const std::function<int()>& victim) {
  const int pid = victim ? victim() : 0;
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!hasEnded(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Object bytes, records, matches, holds and faults.

FakeDriveBytes::FakeDriveBytes() {
  static const auto none = std::make_shared<const std::string>();
  bytes_ = none;
}

FakeDriveBytes::FakeDriveBytes(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}

FakeDriveBytes::FakeDriveBytes(const char* bytes) : FakeDriveBytes(std::string(bytes)) {}

std::ostream& operator<<(std::ostream& out, const FakeDriveBytes& bytes) { return out << bytes.str(); }

bool FakeDriveRequest::hasQuery(const std::string& name) const {
  return std::any_of(queryPairs.begin(), queryPairs.end(), [&](const auto& pair) { return pair.first == name; });
}

std::string FakeDriveRequest::queryValue(const std::string& name) const {
  for (const auto& [key, value] : queryPairs) {
    if (key == name) return value;
  }
  return {};
}

std::string FakeDriveRequest::header(const std::string& lowercaseName) const {
  auto found = headers.find(lowercaseName);
  return found == headers.end() ? std::string() : found->second;
}

bool FakeDriveRequestMatch::matches(const FakeDriveRequest& request) const {
  if (!method.empty() && method != request.method) return false;
  if (!queryParameter.empty()) {
    const auto equals = queryParameter.find('=');
    if (equals == std::string::npos) {
      if (!request.hasQuery(queryParameter)) return false;
    } else {
      const std::string name = queryParameter.substr(0, equals);
      if (!request.hasQuery(name) || request.queryValue(name) != queryParameter.substr(equals + 1)) return false;
    }
  }
  if (!path.empty()) {
    std::string where = "/" + request.bucket + (request.key.empty() ? "" : "/" + request.key);
    if (fnmatch(path.c_str(), where.c_str(), 0) != 0) return false;
  }
  return true;
}

bool FakeDriveHold::waitForArrivals(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return arrivals_ >= count; });
}

std::size_t FakeDriveHold::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

void FakeDriveHold::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void FakeDriveHold::enter() {
  std::unique_lock lock(mutex_);
  ++arrivals_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return released_; });
}

FakeDriveFault FakeDriveFault::error(int status, std::string code, std::string message) {
  FakeDriveFault fault;
  fault.action = Action::answer;
  fault.status = status;
  fault.code = std::move(code);
  fault.message = std::move(message);
  return fault;
}

FakeDriveFault FakeDriveFault::literalAnswer(int status, std::string contentType, std::string body) {
  FakeDriveFault fault;
  fault.action = Action::answer;
  fault.status = status;
  fault.literal = true;
  fault.contentType = std::move(contentType);
  fault.body = std::move(body);
  return fault;
}

FakeDriveFault FakeDriveFault::errorIn200(std::string code, std::string message) {
  FakeDriveFault fault;
  fault.action = Action::errorIn200;
  fault.status = 200;
  fault.code = std::move(code);
  fault.message = std::move(message);
  return fault;
}

FakeDriveFault FakeDriveFault::stall(std::chrono::milliseconds delay) {
  FakeDriveFault fault;
  fault.action = Action::stall;
  fault.delay = delay;
  return fault;
}

FakeDriveFault FakeDriveFault::stallMidBody(std::chrono::milliseconds delay) {
  FakeDriveFault fault;
  fault.action = Action::stallMidBody;
  fault.delay = delay;
  return fault;
}

FakeDriveFault FakeDriveFault::trickle(std::size_t bytes, std::chrono::milliseconds every) {
  FakeDriveFault fault;
  fault.action = Action::trickle;
  fault.trickleBytes = bytes > 0 ? bytes : 1;
  fault.delay = every;
  return fault;
}

FakeDriveFault FakeDriveFault::drop() {
  FakeDriveFault fault;
  fault.action = Action::drop;
  return fault;
}

FakeDriveFault FakeDriveFault::dropAfterApplying() {
  FakeDriveFault fault;
  fault.action = Action::dropAfterApplying;
  return fault;
}

FakeDriveFault FakeDriveFault::dropMidBody() {
  FakeDriveFault fault;
  fault.action = Action::dropMidBody;
  return fault;
}

FakeDriveFault FakeDriveFault::shortBody() {
  FakeDriveFault fault;
  fault.action = Action::shortBody;
  return fault;
}

FakeDriveFault FakeDriveFault::understatedLength(std::size_t missingBytes) {
  FakeDriveFault fault;
  fault.action = Action::understatedLength;
  fault.missingBytes = missingBytes;
  return fault;
}

FakeDriveFault FakeDriveFault::holdAt(std::shared_ptr<FakeDriveHold> gate) {
  FakeDriveFault fault;
  fault.action = Action::hold;
  fault.gate = std::move(gate);
  return fault;
}

FakeDriveFault FakeDriveFault::holdMidBody(std::shared_ptr<FakeDriveHold> gate, std::size_t bytes) {
  FakeDriveFault fault;
  fault.action = Action::holdMidBody;
  fault.gate = std::move(gate);
  fault.bodyBytes = std::max<std::size_t>(bytes, 1);
  return fault;
}

FakeDriveFault FakeDriveFault::before(std::function<void()> callback) {
  FakeDriveFault fault;
  fault.action = Action::before;
  fault.callback = std::move(callback);
  return fault;
}

FakeDriveFault FakeDriveFault::killPoint(std::function<int()> victim, bool afterApplying) {
  FakeDriveFault fault;
  fault.action = Action::kill;
  fault.victim = std::move(victim);
  fault.afterApplying = afterApplying;
  return fault;
}

FakeDriveFault& FakeDriveFault::on(std::string method, std::string path, std::string queryParameter) {
  match = FakeDriveRequestMatch{std::move(method), std::move(path), std::move(queryParameter)};
  return *this;
}

FakeDriveFault& FakeDriveFault::repeat(int count) {
  times = count;
  return *this;
}

FakeDriveFault& FakeDriveFault::after(int passing) {
  skip = passing;
  return *this;
}

FakeDriveFault& FakeDriveFault::withCodeHeader() {
  codeInHeader = true;
  return *this;
}

// ---------------------------------------------------------------------------------------------
// Lifecycle.

FakeDriveEndpoint::FakeDriveEndpoint(FakeDriveSettings settings, bool startNow)
    : settings_(std::move(settings)), store_(std::make_unique<fake::Store>()) {
  if (settings_.buckets.empty()) settings_.buckets.push_back("docs");
  for (const auto& name : settings_.buckets) store_->createBucket(name, now());
  if (startNow) start();
}

FakeDriveEndpoint::~FakeDriveEndpoint() { stop(); }

void FakeDriveEndpoint::start() {
  std::lock_guard lifecycle(lifecycle_);
  if (server_) return;
  ignoreBrokenPipes();
  FakeDriveSettings current = settings();
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  auto server = std::make_unique<fake::RawHeaderServer>();
  std::size_t threads = std::max<std::size_t>(current.threads, 2);
  server->new_task_queue = [threads] { return new fake::GrowingTaskQueue(threads); };
  server->set_keep_alive_max_count(100000);
  server->set_keep_alive_timeout(5);
  server->set_tcp_nodelay(true);  // answers go out in several writes; no waiting on delayed ACKs
  auto plain = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response, nullptr);
  };
  auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader) { handle(request, response, &reader); };
  // Routes match the decoded path, in which a key may hold a line break; "." matches none,
  // and a key holding one would answer 404 with no word from the store.
  const std::string anyPath = R"([\s\S]*)";
  server->Get(anyPath, plain);  // HEAD as well
  server->Put(anyPath, withBody);
  server->Post(anyPath, withBody);
  server->Delete(anyPath, withBody);

  int port = -1;
  if (current.port > 0) {
    port = server->bind_to_port("127.0.0.1", current.port) ? current.port : -1;
  } else {
    port = server->bind_to_any_port("127.0.0.1");
  }
  if (port <= 0) throw std::runtime_error("fake Drive endpoint: cannot bind 127.0.0.1:" + std::to_string(current.port));
  port_ = port;
  server_ = std::move(server);
  serverThread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  // The library's stop() only works once its loop runs; a stop right after the start must not hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FakeDriveEndpoint::stop() {
  std::lock_guard lifecycle(lifecycle_);
  if (!server_) return;
  std::vector<std::shared_ptr<FakeDriveHold>> holds;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    holds = holds_;
  }
  stopped_.notify_all();
  for (const auto& hold : holds) hold->release();
  server_->stop();
  if (serverThread_.joinable()) serverThread_.join();
  server_.reset();
}

bool FakeDriveEndpoint::running() const {
  std::lock_guard lifecycle(lifecycle_);
  return server_ != nullptr;
}

int FakeDriveEndpoint::port() const { return port_; }

std::string FakeDriveEndpoint::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakeDriveEndpoint::endpoint() const { return origin() + settings().basePath; }

std::string FakeDriveEndpoint::bucket() const {
  std::lock_guard lock(mutex_);
  return settings_.buckets.front();
}

void FakeDriveEndpoint::addKey(FakeDriveKey key) {
  configure([&](FakeDriveSettings& settings) {
    std::erase_if(settings.moreKeys, [&](const FakeDriveKey& old) { return old.accessKeyId == key.accessKeyId; });
    settings.moreKeys.push_back(std::move(key));
  });
}

bool FakeDriveEndpoint::removeKey(const std::string& accessKeyId) {
  bool removed = false;
  configure([&](FakeDriveSettings& settings) {
    removed = std::erase_if(settings.moreKeys, [&](const FakeDriveKey& key) { return key.accessKeyId == accessKeyId; }) > 0;
  });
  return removed;
}

VabeKit::DriveS3Credentials FakeDriveEndpoint::credentials() const {
  std::lock_guard lock(mutex_);
  return {settings_.accessKeyId, settings_.secretAccessKey};
}

FakeDriveSettings FakeDriveEndpoint::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void FakeDriveEndpoint::configure(const std::function<void(FakeDriveSettings&)>& change) {
  std::lock_guard lock(mutex_);
  change(settings_);
  if (settings_.buckets.empty()) settings_.buckets.push_back("docs");
}

platform::Date FakeDriveEndpoint::now() const {
  return settings_.clock ? settings_.clock() : platform::now();
}

bool FakeDriveEndpoint::waitWhileRunning(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_for(lock, delay, [&] { return stopping_; });
}

std::string FakeDriveEndpoint::bucketOrDefault(const std::string& bucket) const {
  return bucket.empty() ? settings_.buckets.front() : bucket;
}

// ---------------------------------------------------------------------------------------------
// One request.

std::optional<FakeDriveFault> FakeDriveEndpoint::takeFault(const FakeDriveRequest& request, bool inBody) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if ((it->first.action == FakeDriveFault::Action::holdMidBody) != inBody) continue;
    if (!it->first.match.matches(request)) continue;
    if (it->first.skip > 0) {
      --it->first.skip;
      continue;
    }
    FakeDriveFault fault = it->first;
    if (it->second > 0 && --it->second == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

void FakeDriveEndpoint::finishRequest(std::uint64_t id, int status) {
  std::lock_guard lock(mutex_);
  for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
    if (it->id == id) {
      it->status = status;
      return;
    }
  }
}

void FakeDriveEndpoint::handle(const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader* reader) {
  using Action = FakeDriveFault::Action;

  // What arrived.
  std::string rawPath = request.target;
  std::string rawQuery;
  if (auto question = rawPath.find('?'); question != std::string::npos) {
    rawQuery = rawPath.substr(question + 1);
    rawPath.erase(question);
  }
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers) {
    if (isPseudoHeader(name)) continue;
    std::string lower = lowercase(name);
    auto [where, inserted] = headers.try_emplace(lower, value);
    if (!inserted) where->second += "," + value;
  }
  FakeDriveSettings settings = this->settings();
  FakeDriveRequest record;
  record.method = request.method;
  record.path = rawPath;
  record.query = redactQuery(rawQuery);
  record.target = rawQuery.empty() ? rawPath : rawPath + "?" + record.query;
  record.queryPairs = fake::parseQuery(rawQuery);
  for (auto& [name, value] : record.queryPairs) {
    if (name == "X-Amz-Signature") value = "<redacted>";
  }
  record.headers = headers;
  if (auto found = record.headers.find("authorization"); found != record.headers.end()) {
    found->second = redactAuthorization(found->second);
  }

  // Where it is addressed: account, bucket or object, below the base path.
  fake::Exchange exchange;
  exchange.method = request.method;
  exchange.query = fake::parseQuery(rawQuery);
  bool ours = rawPath.compare(0, settings.basePath.size(), settings.basePath) == 0 &&
              (rawPath.size() == settings.basePath.size() || rawPath[settings.basePath.size()] == '/');
  if (ours) {
    std::string rest = rawPath.substr(settings.basePath.size());
    if (rest.empty() || rest == "/") {
      exchange.accountLevel = true;
    } else {
      rest.erase(0, 1);
      auto slash = rest.find('/');
      exchange.bucket = fake::percentDecode(rest.substr(0, slash), false);
      if (slash != std::string::npos) exchange.key = fake::percentDecode(rest.substr(slash + 1), false);
    }
  }
  record.bucket = exchange.bucket;
  record.key = exchange.key;
  exchange.resource = fake::percentDecode(rawPath, false);
  exchange.header = [&headers](const std::string& name) -> std::optional<std::string> {
    auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
  };
  for (const auto& [name, value] : headers) exchange.headerNames.push_back(name);

  // The body, which a hold may stop partway.
  std::string body;
  bool bodyCut = false;
  if (reader) {
    const auto bodyHold = takeFault(record, true);
    bodyCut = !(*reader)([&](const char* data, std::size_t length) {
      const bool holdNow = bodyHold && body.size() < bodyHold->bodyBytes && body.size() + length >= bodyHold->bodyBytes;
      body.append(data, length);
      if (holdNow && bodyHold->gate) bodyHold->gate->enter();
      return true;
    });
  } else {
    body = request.body;
  }
  record.bodySize = body.size();
  if (body.size() <= keptBodyLimit) record.body = body;

  {
    std::lock_guard lock(mutex_);
    record.id = nextRequestId_++;
    log_.push_back(record);
    if (settings_.requestLogLimit > 0 && log_.size() > settings_.requestLogLimit) {
      log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(log_.size() - settings_.requestLogLimit));
    }
  }
  char requestId[32];
  std::snprintf(requestId, sizeof requestId, "FAKE%012llX", static_cast<unsigned long long>(record.id));
  exchange.requestId = requestId;

  // A body that ended short of its length was given up by its sender: as a store
  // does, nothing of it is kept, and there is no one left to answer.
  if (bodyCut) {
    fake::RawHeaderServer::dropCurrentConnection();
    response.status = 500;
    return;  // the log keeps status 0
  }

  // A scripted fault first.
  std::optional<FakeDriveFault> fault = takeFault(record);
  Action action = fault ? fault->action : Action::answer;
  fake::Answer answer;
  bool answered = false;
  if (fault) {
    switch (action) {
      case Action::answer:
        if (fault->literal) {
          answer.status = fault->status;
          answer.contentType = fault->contentType;
          answer.body = fault->body;
        } else if (!fault->code.empty() || !fault->message.empty()) {
          answer = fake::errorAnswer(exchange, fault->status, fault->code, fault->message);
        } else {
          answer.status = fault->status;
          answer.contentType.clear();
        }
        if (fault->codeInHeader) answer.headers.emplace_back("x-amz-error-code", fault->code);
        answered = true;
        break;
      case Action::errorIn200:
        answer = fake::errorAnswer(exchange, 200, fault->code, fault->message);
        answered = true;
        break;
      case Action::stall:
        waitWhileRunning(fault->delay);
        break;
      case Action::hold:
        if (fault->gate) fault->gate->enter();
        break;
      case Action::before:
        if (fault->callback) fault->callback();
        break;
      case Action::drop:
        fake::RawHeaderServer::dropCurrentConnection();
        response.status = 500;
        return;  // the log keeps status 0
      case Action::kill:
        if (fault->afterApplying) break;
        killAndWait(fault->victim);
        fake::RawHeaderServer::dropCurrentConnection();
        response.status = 500;
        return;
      default:
        break;
    }
    if (!answered) settings = this->settings();  // a callback may have changed them
  }

  // Authentication, the payload, then the operation itself.
  if (!answered && !ours) {
    answer = fake::errorAnswer(exchange, 404, "NoSuchBucket", "The path lies outside this endpoint (" + settings.basePath + ").");
    answered = true;
  }
  if (!answered) {
    fake::ReceivedRequest received;
    received.method = request.method;
    received.rawPath = rawPath;
    received.query = exchange.query;
    received.header = exchange.header;
    received.headerNames = exchange.headerNames;
    fake::AuthSettings auth{settings.accessKeyId, settings.secretAccessKey, settings.verifySignatures,
                            settings.verifyPayloadHashes, settings.allowUnsignedPayloads, {}};
    for (const auto& key : settings.moreKeys) auth.moreKeys[key.accessKeyId] = key.secretAccessKey;
    auto who = fake::authenticate(received, auth);
    const FakeDriveKey* scoped = nullptr;
    if (const auto* done = std::get_if<fake::Authenticated>(&who)) {
      for (const auto& key : settings.moreKeys)
        if (key.accessKeyId == done->accessKeyId && done->accessKeyId != settings.accessKeyId) scoped = &key;
    }
    if (auto* refused = std::get_if<fake::Refusal>(&who)) {
      answer = fake::errorAnswer(exchange, refused->status, refused->code, refused->message, refused->extra);
      answered = true;
    } else if (scoped && exchange.accountLevel && request.method == "GET") {
      std::lock_guard lock(mutex_);
      answer = fake::listBuckets(exchange, *store_, &scoped->buckets);
      answered = true;
    } else if (scoped && !exchange.accountLevel &&
               std::find(scoped->buckets.begin(), scoped->buckets.end(), exchange.bucket) == scoped->buckets.end()) {
      answer = fake::errorAnswer(exchange, 403, "AccessDenied", "Access Denied");
      answered = true;
    } else {
      auto chunkedTransfer = exchange.header("transfer-encoding");
      if (settings.requireContentLength && chunkedTransfer && lowercase(*chunkedTransfer).find("chunked") != std::string::npos &&
          !exchange.header("x-amz-decoded-content-length") && (request.method == "PUT" || request.method == "POST")) {
        answer = fake::errorAnswer(exchange, 411, "MissingContentLength", "You must provide the Content-Length HTTP header.");
        answered = true;
      } else {
        auto payload = fake::checkPayload(received, std::get<fake::Authenticated>(who), std::move(body), auth);
        if (auto* refused = std::get_if<fake::Refusal>(&payload)) {
          answer = fake::errorAnswer(exchange, refused->status, refused->code, refused->message, refused->extra);
          answered = true;
        } else {
          exchange.body = std::move(std::get<std::string>(payload));
        }
      }
    }
  }
  if (!answered) {
    std::lock_guard lock(mutex_);
    answer = fake::handleS3(exchange, *store_, settings, now());
  }

  if (action == Action::kill) {
    killAndWait(fault->victim);
    fake::RawHeaderServer::dropCurrentConnection();
    response.status = 500;
    return;
  }

  // What goes out: an object's bytes where they lie, or the answer's own text.
  std::shared_ptr<const std::string> sent;
  std::size_t offset = 0, length = 0;
  if (answer.object) {
    sent = std::move(answer.object);
    offset = answer.offset;
    length = answer.length;
  } else {
    length = answer.body.size();
    sent = std::make_shared<const std::string>(std::move(answer.body));
  }

  if (action == Action::dropAfterApplying || ((action == Action::dropMidBody) && length < 2)) {
    fake::RawHeaderServer::dropCurrentConnection();
    response.status = 500;
    return;
  }
  if (action == Action::stallMidBody && length < 2) waitWhileRunning(fault->delay);

  // The answer. Byte ranges were applied above, as S3 applies them; the library must not again.
  const_cast<httplib::Request&>(request).ranges.clear();
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  response.set_header("x-amz-request-id", exchange.requestId);
  response.set_header("Date", fake::httpDate(settings.clock ? settings.clock() : platform::now()));
  response.set_header("Server", "FakeDrive");
  // A cut answer says it is whole; an understated one sends more than it says.
  std::size_t beyond = 0;
  if (action == Action::shortBody) length /= 2;
  if (action == Action::understatedLength) {
    beyond = std::min(fault->missingBytes, length > 0 ? length - 1 : 0);
    length -= beyond;
    // What follows the understated length must not pass for the next answer on the connection.
    if (beyond > 0) response.set_header("Connection", "close");
  }
  if (length > 0) {
    const char* data = sent->data() + offset;
    std::size_t half = length / 2;
    bool cut = action == Action::dropMidBody;
    bool pause = action == Action::stallMidBody;
    std::chrono::milliseconds delay = fault ? fault->delay : std::chrono::milliseconds(0);
    std::size_t trickle = action == Action::trickle ? fault->trickleBytes : 0;
    auto paused = std::make_shared<bool>(false);
    response.set_content_provider(
        length, answer.hasContentType ? answer.contentType : std::string(),
        [this, sent, data, half, cut, pause, delay, paused, beyond, trickle](std::size_t at, std::size_t count,
                                                                            httplib::DataSink& sink) {
          if (trickle > 0) {
            if (at > 0 && !waitWhileRunning(delay)) return false;
            sink.write(data + at, std::min(count, trickle));
            return true;
          }
          if ((cut || pause) && at < half) {
            sink.write(data + at, std::min(count, half - at));
            return true;
          }
          if (cut) return false;
          if (pause && !*paused) {
            *paused = true;
            waitWhileRunning(delay);
          }
          sink.write(data + at, count + beyond);
          return true;
        });
  }
  finishRequest(record.id, answer.status);
}

// ---------------------------------------------------------------------------------------------
// Seeding and inspection.

std::string FakeDriveEndpoint::putObject(const std::string& key, const std::string& content,
                                         const FakeObjectOptions& options) {
  std::lock_guard lock(mutex_);
  fake::Bucket& bucket = store_->createBucket(bucketOrDefault(options.bucket), now());
  FakeDriveObject object;
  object.key = key;
  object.content = content;
  object.etag = fake::md5Hex(content);
  object.contentType = options.contentType;
  object.metadata = options.metadata;
  object.lastModified = now();
  return store_->write(bucket, std::move(object), options.recordInFeed).etag;
}

std::optional<FakeDriveObject> FakeDriveEndpoint::object(const std::string& key, const std::string& bucket) const {
  std::lock_guard lock(mutex_);
  const fake::Bucket* found = store_->bucket(bucketOrDefault(bucket));
  if (!found) return std::nullopt;
  auto it = found->objects.find(key);
  if (it == found->objects.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeDriveObject> FakeDriveEndpoint::objects(const std::string& prefix, const std::string& bucket) const {
  std::lock_guard lock(mutex_);
  std::vector<FakeDriveObject> out;
  const fake::Bucket* found = store_->bucket(bucketOrDefault(bucket));
  if (!found) return out;
  for (auto it = found->objects.lower_bound(prefix); it != found->objects.end() && it->first.rfind(prefix, 0) == 0; ++it) {
    out.push_back(it->second);
  }
  return out;
}

std::vector<std::string> FakeDriveEndpoint::keys(const std::string& prefix, const std::string& bucket) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  const fake::Bucket* found = store_->bucket(bucketOrDefault(bucket));
  if (!found) return out;
  for (auto it = found->objects.lower_bound(prefix); it != found->objects.end() && it->first.rfind(prefix, 0) == 0; ++it) {
    out.push_back(it->first);
  }
  return out;
}

std::size_t FakeDriveEndpoint::objectCount(const std::string& bucket) const {
  std::lock_guard lock(mutex_);
  const fake::Bucket* found = store_->bucket(bucketOrDefault(bucket));
  return found ? found->objects.size() : 0;
}

bool FakeDriveEndpoint::removeObject(const std::string& key, const std::string& bucket, bool recordInFeed) {
  std::lock_guard lock(mutex_);
  fake::Bucket* found = store_->bucket(bucketOrDefault(bucket));
  return found && store_->erase(*found, key, "delete", recordInFeed);
}

bool FakeDriveEndpoint::expireObject(const std::string& key, const std::string& bucket) {
  std::lock_guard lock(mutex_);
  fake::Bucket* found = store_->bucket(bucketOrDefault(bucket));
  return found && store_->erase(*found, key, "expire", true);
}

std::vector<std::string> FakeDriveEndpoint::generateObjects(std::size_t count, const FakeGenerateOptions& options) {
  std::size_t fanout = std::max<std::size_t>(options.foldersPerLevel, 1);
  std::size_t leaves = 1;
  for (std::size_t level = 0; level < options.depth && leaves < (std::size_t(1) << 40); ++level) leaves *= fanout;
  std::vector<std::string> keys;
  keys.reserve(count);
  std::lock_guard lock(mutex_);
  fake::Bucket& bucket = store_->createBucket(bucketOrDefault(options.bucket), now());
  platform::Date stamp = now();
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t leaf = i % leaves;
    std::string key = options.prefix;
    std::size_t divisor = leaves;
    for (std::size_t level = 0; level < options.depth; ++level) {
      divisor /= fanout;
      char folder[32];
      std::snprintf(folder, sizeof folder, "folder-%02zu/", (leaf / divisor) % fanout);
      key += folder;
    }
    char file[32];
    std::snprintf(file, sizeof file, "file-%06zu.txt", i);
    key += file;
    FakeDriveObject object;
    object.key = key;
    object.content = "object " + std::to_string(i) + "\n";
    object.etag = fake::md5Hex(object.content);
    object.contentType = "text/plain";
    object.lastModified = stamp;
    store_->write(bucket, std::move(object), options.recordInFeed);
    keys.push_back(std::move(key));
  }
  return keys;
}

void FakeDriveEndpoint::createBucket(const std::string& name) {
  std::lock_guard lock(mutex_);
  store_->createBucket(name, now());
}

std::vector<std::string> FakeDriveEndpoint::bucketNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, bucket] : store_->buckets) names.push_back(name);
  return names;
}

std::vector<FakeDriveChange> FakeDriveEndpoint::feed(const std::string& bucket) const {
  std::lock_guard lock(mutex_);
  const fake::Bucket* found = store_->bucket(bucketOrDefault(bucket));
  return found ? found->feed : std::vector<FakeDriveChange>{};
}

std::int64_t FakeDriveEndpoint::feedHead(const std::string& bucket) const {
  std::lock_guard lock(mutex_);
  const fake::Bucket* found = store_->bucket(bucketOrDefault(bucket));
  return found ? static_cast<std::int64_t>(found->feed.size()) : 0;
}

std::int64_t FakeDriveEndpoint::appendFeedRecord(FakeDriveChange change, const std::string& bucket) {
  std::lock_guard lock(mutex_);
  fake::Bucket& found = store_->createBucket(bucketOrDefault(bucket), now());
  return store_->append(found, std::move(change));
}

void FakeDriveEndpoint::resetFeed(const std::string& bucket) {
  std::lock_guard lock(mutex_);
  if (fake::Bucket* found = store_->bucket(bucketOrDefault(bucket))) found->feed.clear();
}

std::vector<std::string> FakeDriveEndpoint::openUploads() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, upload] : store_->uploads) ids.push_back(id);
  return ids;
}

std::vector<std::string> FakeDriveEndpoint::abortedUploads() const {
  std::lock_guard lock(mutex_);
  return store_->aborted;
}

std::vector<FakeDriveRequest> FakeDriveEndpoint::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<FakeDriveRequest> FakeDriveEndpoint::requests(const FakeDriveRequestMatch& match) const {
  std::lock_guard lock(mutex_);
  std::vector<FakeDriveRequest> out;
  for (const auto& request : log_) {
    if (match.matches(request)) out.push_back(request);
  }
  return out;
}

std::size_t FakeDriveEndpoint::countRequests(const FakeDriveRequestMatch& match) const {
  return requests(match).size();
}

void FakeDriveEndpoint::clearRequests() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void FakeDriveEndpoint::addFault(FakeDriveFault fault) {
  std::lock_guard lock(mutex_);
  if (fault.gate) {
    holds_.push_back(fault.gate);
    if (stopping_) fault.gate->release();
  }
  int uses = std::max(fault.times, 0);
  faults_.emplace_back(std::move(fault), uses);
}

void FakeDriveEndpoint::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::size_t FakeDriveEndpoint::pendingFaults() const {
  std::lock_guard lock(mutex_);
  return faults_.size();
}

}  // namespace testsupport
