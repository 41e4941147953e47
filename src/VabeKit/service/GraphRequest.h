#pragma once
// What the builders of service calls share: where a bearer token may go, and the
// authenticated JSON POST.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/net/URLRequest.h"

namespace VabeKit {

// `origin` without its trailing "/"s followed by `path`, when that text is a URL and
// the URL may carry a credential: https, or plain http to this machine. Else none.
std::optional<platform::URL> credentialURL(std::string_view origin, std::string_view path);

// The body as the service reads it: compact JSON with object keys sorted at every
// level. None when the writer refuses it (a text that is not UTF-8).
std::optional<std::vector<std::uint8_t>> serviceJSONBody(const nlohmann::json& body);

// A POST of `body` (serviceJSONBody; none leaves the request without a body) to
// credentialURL(origin, path), with "Authorization: Bearer <token>", the JSON content
// type and `accept`. None when there is no such URL.
std::optional<platform::URLRequest> bearerJSONPost(std::string_view origin, std::string_view path,
                                                   std::string_view accessToken, std::string_view accept,
                                                   const nlohmann::json& body, double timeout);

}  // namespace VabeKit
