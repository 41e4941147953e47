#pragma once
// An in-memory DriveHTTPTransport for the client's tests: it records every
// request as it would go on the wire and answers from a script, with no socket.
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VabeKit/client/DriveHTTPTransport.h"

namespace testsupport {

// One request as the transport was given it.
struct SentRequest {
  enum class Body { none, data, file };

  std::string method;
  std::string path;   // percent-encoded, as sent
  std::string query;  // percent-encoded, without "?"; empty when the URL has none
  bool hasQuery = false;
  std::string url;
  std::map<std::string, std::string> headers;  // names lowercased
  double timeout = 0;
  Body body = Body::none;
  std::string bytes;            // a data body, or a file body's contents read when it was sent
  std::filesystem::path file;   // a file body's location
  bool cancelled = false;  // the caller's task was cancelled when it was sent
  bool isDownload = false;
  std::filesystem::path destination;  // a download's destination

  std::optional<std::string> header(std::string_view name) const;  // any case
};

// What the transport does with one request: answer, or fail with `failure`.
struct ScriptedAnswer {
  std::int64_t status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
  std::exception_ptr failure;

  static ScriptedAnswer reply(std::int64_t status, std::string body = {},
                                std::map<std::string, std::string> headers = {});
  static ScriptedAnswer xml(std::int64_t status, std::string body);
  static ScriptedAnswer withEtag(std::string etag);
  template <class E>
  static ScriptedAnswer failing(E error) {
    ScriptedAnswer answer;
    answer.failure = std::make_exception_ptr(std::move(error));
    return answer;
  }
};

class ScriptedTransport : public VabeKit::DriveHTTPTransport {
 public:
  using Answerer = std::function<ScriptedAnswer(const SentRequest&)>;

  // Queued answers go out first, in order; then the answerer answers (by
  // default 200 with an empty body).
  void enqueue(ScriptedAnswer answer);
  void answerWith(Answerer answerer);

  std::vector<SentRequest> requests() const;
  std::size_t count() const;

  VabeKit::DriveHTTPResponse send(const platform::URLRequest& request, const VabeKit::DriveHTTPBody& body,
                                  std::stop_token stop) override;
  VabeKit::DriveHTTPResponse download(const platform::URLRequest& request, const std::filesystem::path& to,
                                      std::stop_token stop) override;

 private:
  ScriptedAnswer next(const SentRequest& sent);
  SentRequest recorded(const platform::URLRequest& request) const;

  mutable std::mutex mutex_;
  std::deque<ScriptedAnswer> queue_;
  Answerer answerer_;
  std::vector<SentRequest> requests_;
};

}  // namespace testsupport
