/*
 * Joins origin and path into a URL, checks that a token may travel to it, and only then writes the
 * token into a POST, so a refused URL never yields a request that holds the credential.
 */
#include "VabeKit/service/GraphRequest.h"

#include <chrono>
#include <string>

#include "VabeKit/model/DriveDigest.h"
#include "platform/net/URLRules.h"

namespace VabeKit {

std::optional<platform::URL> credentialURL(std::string_view origin, std::string_view path) {
  auto url = platform::acceptedURL(trimmingSlash(origin) + std::string(path));
  if (!url || !platform::isSecureOrLoopback(*url)) return std::nullopt;
  return url;
}

std::optional<std::vector<std::uint8_t>> serviceJSONBody(const nlohmann::json& body) {
  try {
    const std::string text = body.dump();  // nlohmann::json keeps object keys sorted
    return std::vector<std::uint8_t>(text.begin(), text.end());
  } catch (const nlohmann::json::type_error&) {
    // Only the writer's type_error turns into none; other exceptions, such as a failed allocation,
    // pass out to the caller.
    return std::nullopt;
  }
}

std::optional<platform::URLRequest> bearerJSONPost(std::string_view origin, std::string_view path,
                                                   std::string_view accessToken, std::string_view accept,
                                                   const nlohmann::json& body, double timeout) {
  auto url = credentialURL(origin, path);
  if (!url) return std::nullopt;
  platform::URLRequest request(std::move(*url), std::chrono::duration<double>(timeout));
  request.httpMethod = "POST";
  request.setValue("Bearer " + std::string(accessToken), "Authorization");
  request.setValue("application/json", "Content-Type");
  request.setValue(std::string(accept), "Accept");
  request.httpBody = serviceJSONBody(body);
  return request;
}

}  // namespace VabeKit
