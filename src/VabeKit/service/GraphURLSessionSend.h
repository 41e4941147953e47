#pragma once
// The send operation the app uses for real: the platform URL session (libcurl).
#include <cstddef>
#include <memory>

#include "VabeKit/service/GraphSend.h"
#include "platform/net/URLSession.h"

namespace VabeKit {

class URLSessionSend {
 public:
  // Without a session, one of its own: no cookies, no cache, and each request's own
  // timeout as its limit for a wait without data.
  explicit URLSessionSend(std::shared_ptr<platform::URLSession> session = nullptr);

  // Sends the request as built: its method, URL, header fields and `httpBody`, and no
  // header of the session's own. Throws platform::URLError when no answer came, when the
  // answer's body is larger than `answerLimit`, or when the request would carry an
  // Authorization header to an origin that is neither https nor this machine (nothing
  // is sent then); platform::CancellationError once `token` is stopped.
  ServiceAnswer operator()(const platform::URLRequest& request, std::stop_token token) const;

  // The operation, holding the session.
  SendOperation operation() const;

  static constexpr std::size_t answerLimit = 16 * 1024 * 1024;

 private:
  std::shared_ptr<platform::URLSession> session_;
};

}  // namespace VabeKit
