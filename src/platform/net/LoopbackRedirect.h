#pragma once
// Receives the browser's redirect at the end of a sign-in: a listener on 127.0.0.1 only
// (never another interface), at an ephemeral port, that takes exactly one request to its
// path, answers it with a page telling the user to go back to the app, and gives the
// request's query items. Requests to other paths are answered 404 and do not count.
#include <chrono>
#include <map>
#include <stop_token>
#include <string>

namespace platform {

class LoopbackRedirectListener {
 public:
  // Throws std::system_error when no port can be bound.
  explicit LoopbackRedirectListener(std::string path = "/callback");
  ~LoopbackRedirectListener();
  LoopbackRedirectListener(const LoopbackRedirectListener&) = delete;
  LoopbackRedirectListener& operator=(const LoopbackRedirectListener&) = delete;

  int port() const noexcept { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string redirectURI() const;

  // Waits for the redirect and gives its query items, decoded. Throws URLError (timed
  // out) when none came within `timeLimit`, CancellationError once `token` is stopped.
  // The listener closes after the redirect: a second call throws std::logic_error.
  std::map<std::string, std::string> waitForRedirect(std::chrono::milliseconds timeLimit, std::stop_token token);

 private:
  std::string path_;
  int socket_ = -1;
  int wake_ = -1;  // an eventfd that a stop writes to
  int port_ = 0;
};

// The query items of a URL's query text: "+" and percent-escapes decoded; a name
// without "=" has an empty value; the first of repeated names wins.
std::map<std::string, std::string> queryItems(const std::string& query);

}  // namespace platform
