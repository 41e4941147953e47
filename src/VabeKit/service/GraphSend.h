#pragma once
// How every service call leaves the app: the caller supplies a send operation, and
// the request builders and answer readers around it stay pure.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "VabeKit/Data.h"
#include "platform/net/URLRequest.h"

namespace VabeKit {

// What came back for one request: the HTTP status, the content type when the answer
// named one, and the body.
struct ServiceAnswer {
  int status = 0;
  std::optional<std::string> contentType;
  Data body;

  bool operator==(const ServiceAnswer&) const = default;
};

// Sends one request built by a service builder (its `httpBody` is the body) and gives
// the answer, whatever its status. Blocks the calling thread; throws when no answer
// came, and platform::CancellationError once `token` is stopped.
using SendOperation = std::function<ServiceAnswer(const platform::URLRequest& request, std::stop_token token)>;

}  // namespace VabeKit
