#pragma once
// Sign-in with the identity provider (WorkOS): an OAuth 2.0 authorization code with PKCE
// (S256). These are the exchange's pieces and nothing else: the authorize URL for the
// user's browser, the code exchange and refresh requests, the reading of the token
// answer into a StoredSession, and the GraphQL call that provisions the user's personal
// organization. Nothing here sends a request.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "VabeKit/Base64.h"
#include "VabeKit/Data.h"
#include "VabeKit/service/Session.h"
#include "VabeKit/service/SessionEnvironment.h"
#include "platform/foundation/Date.h"
#include "platform/net/URLRequest.h"

namespace VabeKit {

namespace WorkOS {

// "<workosApiUrl>/user_management/authorize" with the query client_id, redirect_uri,
// response_type=code, code_challenge, code_challenge_method=S256, state and
// provider=authkit, in that order, each value percent-encoded for a query. None when
// that is not a URL.
std::optional<platform::URL> authorizeURL(const QuillmereEnvironment& env, std::string_view redirectURI,
                                          std::string_view codeChallenge, std::string_view state);

// The token request that trades the authorization code and the PKCE verifier for tokens.
// None when "<workosApiUrl>/user_management/authenticate" is not a URL, or is one the
// code and verifier may not travel to (plain http to another machine).
std::optional<platform::URLRequest> codeExchange(const QuillmereEnvironment& env, std::string_view code,
                                                 std::string_view verifier, std::string_view redirectURI);

// The token request that trades a refresh token for new tokens, for `orgId` when one is
// given (an empty one too). None as for codeExchange.
std::optional<platform::URLRequest> refresh(const QuillmereEnvironment& env, std::string_view refreshToken,
                                            const std::optional<std::string>& orgId);

// A POST of the pairs as a form (name=value joined by "&", each percent-encoded for a
// form) with only "Content-Type: application/x-www-form-urlencoded", timeout 60 seconds.
std::optional<platform::URLRequest> authenticate(const QuillmereEnvironment& env,
                                                 const std::vector<std::pair<std::string, std::string>>& params);

// Standard base64 of the bytes in the URL-safe alphabet without "=", as a PKCE S256
// challenge uses it.
inline std::string base64url(const Data& bytes) { return VabeKit::base64url(bytes); }

}  // namespace WorkOS

// The identity provider's token answer.
struct TokenResponse {
  struct User {
    std::optional<std::string> email;
    bool operator==(const User&) const = default;
  };

  std::string accessToken;                    // "access_token"
  std::string refreshToken;                   // "refresh_token"
  std::optional<std::string> organizationId;  // "organization_id"
  std::optional<double> expiresIn;            // "expires_in", seconds
  std::optional<User> user;                   // "user"

  // Strict: a missing required key or a value of the wrong kind throws JSONShapeError;
  // other keys are ignored. So does a lifetime longer than a century either way,
  // whose expiry could not be stored.
  static TokenResponse fromJSON(const nlohmann::json& value);

  // The session: the answer's organization when it names one, else `orgId`; expiring
  // `expiresIn` seconds after `receivedAt`, or 300 seconds when it names no lifetime.
  StoredSession stored(platform::Date receivedAt, const std::optional<std::string>& orgId) const;

  bool operator==(const TokenResponse&) const = default;
};

// The user's personal organization, provisioned on the service.
namespace PersonalOrganization {

struct Answer {
  enum class Kind { organization, refused };
  Kind kind = Kind::refused;
  std::string text;  // the organization's id, or a text for the user

  static Answer organization(std::string id) { return {Kind::organization, std::move(id)}; }
  static Answer refused(std::string text) { return {Kind::refused, std::move(text)}; }
  bool operator==(const Answer&) const = default;
};

inline constexpr char kDocument[] =
    "mutation ProvisionPersonalOrganization {\n  provisionPersonalOrganization(input: {}) {\n    __typename\n"
    "    ... on ProvisionPersonalOrganizationSuccess { organizationId }\n    ... on Error { message }\n  }\n}";

// The GraphQL request, timeout 30 seconds; none when `apiUrl` gives none.
std::optional<platform::URLRequest> request(std::string_view apiUrl, std::string_view accessToken);

// Reads the answer, whatever its status. Never fails.
Answer read(const Data& body);

}  // namespace PersonalOrganization

}  // namespace VabeKit
