#include "support/ScriptedTransport.h"

#include <fstream>
#include <sstream>

#include "platform/tasks/Task.h"

namespace testsupport {
namespace {

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

VabeKit::DriveHTTPResponse responseOf(const ScriptedAnswer& answer) {
  if (answer.failure) std::rethrow_exception(answer.failure);
  return VabeKit::DriveHTTPResponse(answer.status, answer.headers,
                                    VabeKit::Data(answer.body.begin(), answer.body.end()));
}

}  // namespace

std::optional<std::string> SentRequest::header(std::string_view name) const {
  auto found = headers.find(platform::asciiLowercase(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

ScriptedAnswer ScriptedAnswer::reply(std::int64_t status, std::string body, std::map<std::string, std::string> headers) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.headers = std::move(headers);
  return answer;
}

ScriptedAnswer ScriptedAnswer::xml(std::int64_t status, std::string body) {
  return reply(status, std::move(body), {{"Content-Type", "application/xml"}});
}

ScriptedAnswer ScriptedAnswer::withEtag(std::string etag) { return reply(200, {}, {{"ETag", "\"" + etag + "\""}}); }

void ScriptedTransport::enqueue(ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(answer));
}

void ScriptedTransport::answerWith(Answerer answerer) {
  std::lock_guard lock(mutex_);
  answerer_ = std::move(answerer);
}

std::vector<SentRequest> ScriptedTransport::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedTransport::count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

SentRequest ScriptedTransport::recorded(const platform::URLRequest& request) const {
  SentRequest sent;
  sent.method = request.httpMethod;
  sent.url = request.url.absoluteString();
  sent.path = request.url.percentEncodedPath();
  sent.hasQuery = request.url.percentEncodedQuery().has_value();
  sent.query = request.url.percentEncodedQuery().value_or("");
  for (const auto& [name, value] : request.allHTTPHeaderFields()) sent.headers[platform::asciiLowercase(name)] = value;
  sent.timeout = request.timeoutInterval.count();
  return sent;
}

ScriptedAnswer ScriptedTransport::next(const SentRequest& sent) {
  Answerer answerer;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(sent);
    if (!queue_.empty()) {
      ScriptedAnswer answer = std::move(queue_.front());
      queue_.pop_front();
      return answer;
    }
    answerer = answerer_;
  }
  // Outside the lock: an answerer may look at what was sent so far.
  return answerer ? answerer(sent) : ScriptedAnswer{};
}

VabeKit::DriveHTTPResponse ScriptedTransport::send(const platform::URLRequest& request,
                                                   const VabeKit::DriveHTTPBody& body, std::stop_token stop) {
  SentRequest sent = recorded(request);
  sent.cancelled = stop.stop_requested();
  if (body.kind == VabeKit::DriveHTTPBody::Kind::data) {
    sent.body = SentRequest::Body::data;
    sent.bytes.assign(body.bytes.begin(), body.bytes.end());
  } else if (body.kind == VabeKit::DriveHTTPBody::Kind::file) {
    sent.body = SentRequest::Body::file;
    sent.file = body.path;
    sent.bytes = readFile(body.path);  // part files are gone once the call returns
  }
  ScriptedAnswer answer = next(sent);
  // Like a real transport, a task cancelled before its request gets no answer.
  if (sent.cancelled) throw platform::CancellationError();
  return responseOf(answer);
}

VabeKit::DriveHTTPResponse ScriptedTransport::download(const platform::URLRequest& request,
                                                       const std::filesystem::path& to, std::stop_token stop) {
  SentRequest sent = recorded(request);
  sent.cancelled = stop.stop_requested();
  sent.isDownload = true;
  sent.destination = to;
  ScriptedAnswer answer = next(sent);
  if (sent.cancelled) throw platform::CancellationError();
  auto response = responseOf(answer);
  if (response.status >= 200 && response.status <= 299) {
    std::ofstream(to, std::ios::binary | std::ios::trunc) << answer.body;
    response.body.clear();
  }
  return response;
}

}  // namespace testsupport
