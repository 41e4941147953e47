/*
 * Builds the sign-in requests for the identity provider and turns its answers into a
 * StoredSession. The order is authorizeURL for the browser, codeExchange for the code that comes
 * back, then refresh when a new access token is needed; the last two share authenticate. The token
 * answer passes through TokenResponse::fromJSON and then stored, which adds the time of receipt.
 * PersonalOrganization separately asks the service for the user's organization id. Nothing here
 * sends anything: callers send the requests and pass the answers back.
 */
#include "VabeKit/service/SessionWorkOS.h"

#include <chrono>
#include <cmath>

#include "VabeKit/JSONShape.h"
#include "VabeKit/PercentEncoding.h"
#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/service/Graph.h"
#include "VabeKit/service/GraphRequest.h"
#include "platform/net/URLRules.h"

namespace VabeKit {

namespace WorkOS {

// The challenge is derived from a verifier that stays with the caller until codeExchange. The
// state comes back with the redirect, which lets the caller match the answer to this attempt.
std::optional<platform::URL> authorizeURL(const QuillmereEnvironment& env, std::string_view redirectURI,
                                          std::string_view codeChallenge, std::string_view state) {
  auto url = platform::acceptedURL(trimmingSlash(env.workosApiUrl) + "/user_management/authorize");
  if (!url) return std::nullopt;
  const std::pair<std::string_view, std::string_view> items[] = {
      {"client_id", env.workosClientId},
      {"redirect_uri", redirectURI},
      {"response_type", "code"},
      {"code_challenge", codeChallenge},
      {"code_challenge_method", "S256"},
      {"state", state},
      {"provider", "authkit"},
  };
  std::string query;
  for (const auto& [name, value] : items) {
    if (!query.empty()) query += '&';
    // Names and values are encoded separately, so an "&" or "=" inside the redirect address cannot
    // split an item.
    query += percentEncodedForQueryValue(name) + "=" + percentEncodedForQueryValue(value);
  }
  try {
    url->setPercentEncodedQuery(query);
  } catch (const std::invalid_argument&) {
    // A query the URL type rejects gives none, just like an unusable origin.
    return std::nullopt;
  }
  return url;
}

// Posts the pairs as a form, in the order given. The parameters travel in the body rather than the
// URL, and credentialURL decides whether the origin may receive them; if not, there is no request.
std::optional<platform::URLRequest> authenticate(const QuillmereEnvironment& env,
                                                 const std::vector<std::pair<std::string, std::string>>& params) {
  // The form carries an authorization code and its verifier, or a refresh token.
  auto url = credentialURL(env.workosApiUrl, "/user_management/authenticate");
  if (!url) return std::nullopt;
  std::string body;
  for (const auto& [name, value] : params) {
    if (!body.empty()) body += '&';
    body += percentEncodedForForm(name) + "=" + percentEncodedForForm(value);
  }
  platform::URLRequest request(std::move(*url), std::chrono::seconds(60));
  request.httpMethod = "POST";
  request.setValue("application/x-www-form-urlencoded", "Content-Type");
  request.httpBody = std::vector<std::uint8_t>(body.begin(), body.end());
  return request;
}

// The verifier must be the one behind the challenge sent to authorizeURL, and the redirect address
// must be the same one, or the provider refuses the code.
std::optional<platform::URLRequest> codeExchange(const QuillmereEnvironment& env, std::string_view code,
                                                 std::string_view verifier, std::string_view redirectURI) {
  return authenticate(env, {{"grant_type", "authorization_code"},
                            {"client_id", env.workosClientId},
                            {"code", std::string(code)},
                            {"code_verifier", std::string(verifier)},
                            {"redirect_uri", std::string(redirectURI)}});
}

std::optional<platform::URLRequest> refresh(const QuillmereEnvironment& env, std::string_view refreshToken,
                                            const std::optional<std::string>& orgId) {
  std::vector<std::pair<std::string, std::string>> params{
      {"grant_type", "refresh_token"}, {"client_id", env.workosClientId}, {"refresh_token", std::string(refreshToken)}};
  // Without an organization the parameter is left out altogether instead of being sent empty.
  if (orgId) params.emplace_back("organization_id", *orgId);
  return authenticate(env, params);
}

}  // namespace WorkOS

// The two tokens are required and their absence throws; organization, lifetime and user may be
// missing.
TokenResponse TokenResponse::fromJSON(const nlohmann::json& value) {
  if (!value.is_object()) throw JSONShapeError(JSONShapeError::Kind::notAnObject, "");
  TokenResponse response{required<std::string>(value, "access_token"), required<std::string>(value, "refresh_token"),
                         optional<std::string>(value, "organization_id"), optional<double>(value, "expires_in"),
                         std::nullopt};
  // Milliseconds since 1970 plus a lifetime far beyond this bound would overflow
  // to infinity, which the token file cannot hold.
  constexpr double kLongestLifetime = 100 * 365.25 * 24 * 3600;  // seconds
  // Written as a negated "<=" so that NaN, which fails every comparison, is rejected too. The
  // bound comes to 3,155,760,000 seconds.
  if (response.expiresIn && !(std::fabs(*response.expiresIn) <= kLongestLifetime))
    throw JSONShapeError::corrupted("expires_in", "the lifetime in \"expires_in\" is out of range");
  if (const auto* user = optionalValue(value, "user")) {
    if (!user->is_object()) throw JSONShapeError(JSONShapeError::Kind::wrongType, "user", "an object");
    response.user = User{optional<std::string>(*user, "email")};
  }
  return response;
}

// The answer's own organization wins over the one passed in. Received at 1,000,000 ms with a
// lifetime of 3600 seconds, the token expires at 4,600,000 ms. Without a lifetime, five minutes
// are assumed, which isFreshAt treats as fresh for a little under four.
StoredSession TokenResponse::stored(platform::Date receivedAt, const std::optional<std::string>& orgId) const {
  const double received = platform::secondsSince1970(receivedAt) * 1000;
  return {accessToken, refreshToken, organizationId ? organizationId : orgId,
          received + (expiresIn ? *expiresIn * 1000 : 300'000)};
}

namespace PersonalOrganization {

std::optional<platform::URLRequest> request(std::string_view apiUrl, std::string_view accessToken) {
  return Graph::request(apiUrl, accessToken, kDocument, std::nullopt, std::nullopt, 30);
}

// Never throws over the shape of the answer: whatever is not a usable success becomes a refusal,
// with the service's message if there is one and the default text otherwise.
Answer read(const Data& body) {
  constexpr char kDefault[] = "Quillmere did not name your organization";
  const auto object = parseJSONObject(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!object) return Answer::refused(kDefault);
  const auto errors = object->find("errors");
  // Errors are looked at before the data, so an answer holding both counts as refused. Only the
  // first error's message is used.
  if (errors != object->end() && isArrayOfObjects(*errors) && !errors->empty())
    return Answer::refused(lenient<std::string>(errors->front(), "message").value_or(kDefault));
  const nlohmann::json* data = objectAt(*object, "data");
  const nlohmann::json* field = data ? objectAt(*data, "provisionPersonalOrganization") : nullptr;
  if (!field) return Answer::refused(kDefault);
  if (lenient<std::string>(*field, "__typename") == "ProvisionPersonalOrganizationSuccess") {
    // A success without a usable id falls through to the refusal below.
    if (auto id = nonEmptyText(*field, "organizationId")) return Answer::organization(std::move(*id));
  }
  return Answer::refused(lenient<std::string>(*field, "message").value_or(kDefault));
}

}  // namespace PersonalOrganization

}  // namespace VabeKit
