#pragma once
// Rules every part of the app that turns settings into requests shares:
//   - which texts count as URLs at all (`acceptedURL`),
//   - which URLs may carry a credential (`isSecureOrLoopback`): a bearer token, a
//     device credential or a signed request goes over https, or over plain http only
//     to this machine, and
//   - which requests may pass through a proxy (`mayGoThroughProxy`).
#include <optional>
#include <string_view>

#include "platform/net/URL.h"

namespace platform {

// The text as a URL when it is an absolute URL with a scheme and a non-empty host
// ("https://api.example.com/x"); none for anything else: relative references, "",
// "https://", file URLs, spaces or control characters, a bad port.
std::optional<URL> acceptedURL(std::string_view text);

// Hosts that never leave this machine: the name "localhost" and loopback addresses
// (127.0.0.0/8, ::1, with or without brackets), in any letter case. Only addresses
// and that one name count: "127.example.com" is remote.
bool isLoopbackHost(std::string_view host);

// True for https, and for http to a loopback host; false for every other scheme or a
// URL without a host.
bool isSecureOrLoopback(const URL& url);

// Whether a request to `url` may go through a proxy that the environment names
// (http_proxy, https_proxy, ALL_PROXY and the like): only over https to a host other than
// this machine, where a proxy can do no more than tunnel it. A request to a loopback host
// never leaves the machine, and a plain http one would show a proxy every header and
// byte, a bearer token, a signature or a token exchange among them: both go direct.
bool mayGoThroughProxy(const URL& url);

}  // namespace platform
