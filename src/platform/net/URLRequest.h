#pragma once
// One HTTP request as the client builds it and a URL session sends it: method, URL,
// header fields, timeout and, for small requests built whole, the body. The object
// store client's bodies (files, parts) travel separately and leave `httpBody` absent.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/URL.h"

namespace platform {

using HTTPHeaderFields = std::vector<std::pair<std::string, std::string>>;

struct URLRequest {
  explicit URLRequest(URL url, std::chrono::duration<double> timeoutInterval = std::chrono::seconds(60))
      : url(std::move(url)), timeoutInterval(timeoutInterval) {}

  URL url;
  std::string httpMethod = "GET";
  // Longest wait for data; the session's own limit applies when that one is shorter.
  std::chrono::duration<double> timeoutInterval;
  // The body of a request built whole (a service call); absent: no body.
  std::optional<std::vector<std::uint8_t>> httpBody;

  // Sets a header field. Names compare without regard to case: a field set again keeps its
  // place and takes the new name's spelling and the new value.
  void setValue(std::string value, std::string_view field);
  void removeValue(std::string_view field);
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
  // In the order first set.
  const HTTPHeaderFields& allHTTPHeaderFields() const noexcept { return headerFields_; }

  bool operator==(const URLRequest&) const = default;

 private:
  HTTPHeaderFields headerFields_;
};

// Header names compare in ASCII without regard to case.
bool headerNamesEqual(std::string_view a, std::string_view b) noexcept;
std::string asciiLowercase(std::string_view text);

}  // namespace platform
