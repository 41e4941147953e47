/*
 * Decides from a URL's scheme and host whether it is accepted, may carry a credential or may use a
 * proxy; the last two share isLoopbackHost.
 */
#include "platform/net/URLRules.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "platform/net/URLRequest.h"

namespace platform {

std::optional<URL> acceptedURL(std::string_view text) {
  // libcurl reads "https:///x" as the host "x"; here the authority must be written out.
  const auto separator = text.find("://");
  if (separator == std::string_view::npos || text.substr(separator + 3).starts_with('/')) return std::nullopt;
  auto url = URL::make(text);
  if (!url || url->isFileURL() || url->host().value_or("").empty()) return std::nullopt;
  return url;
}

bool isLoopbackHost(std::string_view host) {
  std::string text = asciiLowercase(host);
  if (text == "localhost") return true;
  // inet_pton takes no brackets, so "[::1]" is tried as "::1".
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool isSecureOrLoopback(const URL& url) {
  const std::string scheme = asciiLowercase(url.scheme());
  const std::string host = url.host().value_or("");
  if (host.empty()) return false;
  return scheme == "https" || (scheme == "http" && isLoopbackHost(host));
}

bool mayGoThroughProxy(const URL& url) {
  const std::string host = url.host().value_or("");
  // Stricter than isSecureOrLoopback: https to "localhost" may carry a credential but still goes
  // direct.
  return asciiLowercase(url.scheme()) == "https" && !host.empty() && !isLoopbackHost(host);
}

}  // namespace platform
