/*
 * Sends a built request through a URL session and gathers the status, content type and body into
 * one ServiceAnswer. The credential check comes before any traffic, and the body grows chunk by
 * chunk under a size limit. The session is the only state, shared by every copy of the object.
 */
#include "VabeKit/service/GraphURLSessionSend.h"

#include <chrono>

#include "platform/net/URLError.h"
#include "platform/net/URLRules.h"

namespace VabeKit {

namespace {

std::shared_ptr<platform::URLSession> serviceSession() {
  platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::ephemeral();
  // A request's own timeout wins when it is shorter than this; the held-write wait asks
  // for 90 seconds, longer than the usual 60.
  configuration.timeoutIntervalForRequest = std::chrono::minutes(10);
  return std::make_shared<platform::URLSession>(configuration);
}

}  // namespace

URLSessionSend::URLSessionSend(std::shared_ptr<platform::URLSession> session)
    : session_(session ? std::move(session) : serviceSession()) {}

ServiceAnswer URLSessionSend::operator()(const platform::URLRequest& request, std::stop_token token) const {
  if (request.valueForHTTPHeaderField("Authorization") && !platform::isSecureOrLoopback(request.url))
    throw platform::URLError(platform::URLError::Code::badRequest, "credentials go only over https or to this machine");

  ServiceAnswer answer;
  const auto sink = [&](long, std::span<const std::uint8_t> bytes) {
    // Checked before the chunk is added, so the collected body never exceeds the limit; a body of
    // exactly 16 MiB still passes.
    if (answer.body.size() + bytes.size() > answerLimit)
      throw platform::URLError(platform::URLError::Code::badServerResponse, "the answer is too large");
    answer.body.insert(answer.body.end(), bytes.begin(), bytes.end());
    return true;
  };
  const platform::HTTPURLResponse response =
      request.httpBody ? session_->upload(request, *request.httpBody, sink, token) : session_->data(request, sink, token);
  answer.status = static_cast<int>(response.statusCode);
  // The first matching field wins; without one, contentType stays none.
  for (const auto& [name, value] : response.headerFields) {
    if (platform::headerNamesEqual(name, "Content-Type")) {
      answer.contentType = value;
      break;
    }
  }
  return answer;
}

SendOperation URLSessionSend::operation() const {
  // The lambda holds a copy of this object and with it a share of the session, so the operation
  // may outlive the object it came from.
  return [self = *this](const platform::URLRequest& request, std::stop_token token) { return self(request, token); };
}

}  // namespace VabeKit
