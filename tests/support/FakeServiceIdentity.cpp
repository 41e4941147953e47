// The fake service's identity provider: authorize and authenticate, as WorkOS answers
// them, with PKCE (S256) and refresh tokens that are good for one use.
#include "support/FakeService.h"

#include "VabeKit/Base64.h"
#include "VabeKit/model/DriveDigest.h"
#include "platform/net/LoopbackRedirect.h"
#include "platform/net/URLRules.h"
#include "platform/foundation/UUID.h"

namespace testsupport {
namespace {

// Signs the test's one user in and keeps the tokens that follow. authorize turns a valid request
// into a single-use code bound to a PKCE challenge and a redirect URI; authenticate exchanges that
// code, or a refresh token, for a new pair through tokenAnswer. Codes and tokens carry a copy of
// the session, so later changes to user_ do not reach them. provisionOrganization changes only
// user_, and a client gets the new organization into its session by refreshing with
// organization_id. All this state is guarded by mutex_.
FakeServiceReply oauthError(const std::string& error, const std::string& description) {
  return FakeServiceReply::json(400, {{"error", error}, {"error_description", description}});
}

// Hashes the verifier and encodes the raw digest bytes, not their hex text, which is the form an
// S256 challenge has.
std::string challengeOf(const std::string& verifier) {
  const auto digest = VabeKit::DriveSHA256::hash(verifier);
  return VabeKit::base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

void FakeService::installIdentity() {
  route("GET", "/user_management/authorize", [this](const FakeServiceRequest& request) { return authorize(request); });
  route("POST", "/user_management/authenticate", [this](const FakeServiceRequest& request) { return authenticate(request); });
  onGraph("provisionPersonalOrganization", [this](const FakeGraphCall& call) { return provisionOrganization(call); });
}

// Affects sign-ins from now on. Sessions already given keep the old subject, and a refresh of one
// that names an organization is refused if the new user has another id.
void FakeService::setUser(FakeServiceUser user) {
  std::lock_guard guard(mutex_);
  user_ = std::move(user);
}

FakeServiceUser FakeService::user() const {
  std::lock_guard guard(mutex_);
  return user_;
}

std::string FakeService::clientId() const {
  std::lock_guard guard(mutex_);
  return clientId_;
}

// Shows up as expires_in in later token answers; nullopt leaves the field out.
void FakeService::setTokenLifetime(std::optional<double> seconds) {
  std::lock_guard guard(mutex_);
  tokenLifetime_ = seconds;
}

// Turns false as soon as authenticate has taken the token, even if that refresh was then refused.
bool FakeService::refreshTokenValid(const std::string& refreshToken) const {
  std::lock_guard guard(mutex_);
  return refreshTokens_.count(refreshToken) > 0;
}

// Used up by the next valid authorize request, which redirects with this error instead of a code.
// A request refused with 400 leaves it waiting.
void FakeService::refuseNextSignIn(const std::string& error) {
  std::lock_guard guard(mutex_);
  signInError_ = error;
}

FakeServiceReply FakeService::authorize(const FakeServiceRequest& request) {
  auto items = platform::queryItems(request.query);
  // Reads an absent parameter as "", so the checks below treat missing and empty alike.
  const auto item = [&](const char* name) { return items.count(name) ? items[name] : std::string(); };
  const auto redirect = platform::acceptedURL(item("redirect_uri"));
  std::lock_guard guard(mutex_);
  // Answers with a page rather than a redirect, since the redirect URI may itself be what is
  // wrong.
  if (item("client_id") != clientId_ || !redirect || item("response_type") != "code" ||
      item("code_challenge_method") != "S256" || item("code_challenge").empty())
    return {400, "text/html", "<p>This sign-in request is not valid.</p>"};

  std::string query;
  if (signInError_) {
    query = "error=" + platform::percentEncode(*signInError_);
    signInError_.reset();
  } else {
    const std::string code = "code-" + platform::newUUIDString();
    // Keeps the challenge and the redirect URI exactly as sent, for authenticate to compare when
    // the code comes back.
    codes_[code] = Code{item("code_challenge"), item("redirect_uri"), FakeServiceSession{user_.id, user_.organizationId}};
    query = "code=" + platform::percentEncode(code);
  }
  query += "&state=" + platform::percentEncode(item("state"));
  // Keeps a query the redirect URI already has: one ending in "/cb" gets "?code=...", one ending
  // in "/cb?x=1" gets "&code=...".
  const std::string target = item("redirect_uri") + (item("redirect_uri").find('?') == std::string::npos ? "?" : "&") + query;
  FakeServiceReply reply{302, "text/html", "<p>Signed in.</p>"};
  reply.headers.emplace_back("Location", target);
  return reply;
}

nlohmann::json FakeService::tokenAnswer(const FakeServiceSession& session) {
  // Called under the lock.
  const std::string refresh = "refresh-" + platform::newUUIDString();
  // Every answer brings a new refresh token; on a refresh it replaces the one authenticate has
  // just erased.
  refreshTokens_[refresh] = session;
  const std::string access = fakeAccessToken(session);
  tokens_[access] = session;
  nlohmann::json answer = {{"access_token", access},
                           {"refresh_token", refresh},
                           {"authentication_method", "Password"},
                           {"user", {{"object", "user"}, {"id", user_.id}, {"email", user_.email}}}};
  if (session.organizationId) answer["organization_id"] = *session.organizationId;
  if (tokenLifetime_) answer["expires_in"] = *tokenLifetime_;
  return answer;
}

FakeServiceReply FakeService::authenticate(const FakeServiceRequest& request) {
  // Compares the whole header value, so a form sent with a charset parameter is refused as well.
  if (request.header("content-type") != "application/x-www-form-urlencoded")
    return oauthError("invalid_request", "the body must be a form");
  auto form = platform::queryItems(request.body);
  const auto item = [&](const char* name) { return form.count(name) ? form[name] : std::string(); };
  std::lock_guard guard(mutex_);
  if (item("client_id") != clientId_) return oauthError("invalid_client", "unknown client");

  if (item("grant_type") == "authorization_code") {
    const auto found = codes_.find(item("code"));
    if (found == codes_.end()) return oauthError("invalid_grant", "the code is not valid");
    // Copied first, because erasing the entry ends the life of what found points to.
    const Code code = found->second;
    codes_.erase(found);  // a code is good for one exchange, right or wrong
    if (code.redirectURI != item("redirect_uri")) return oauthError("invalid_grant", "the redirect URI does not match");
    if (challengeOf(item("code_verifier")) != code.challenge) return oauthError("invalid_grant", "the code verifier does not match");
    return FakeServiceReply::json(200, tokenAnswer(code.session));
  }
  if (item("grant_type") == "refresh_token") {
    const auto found = refreshTokens_.find(item("refresh_token"));
    if (found == refreshTokens_.end()) return oauthError("invalid_grant", "the refresh token is not valid");
    FakeServiceSession session = found->second;
    // Erased before the organization is checked, so a refused switch uses up the token too and the
    // client has to sign in again.
    refreshTokens_.erase(found);
    if (form.count("organization_id")) {
      const std::string organization = item("organization_id");
      // Only the current user's own organization is accepted; a user who has none is refused
      // whatever is asked for. Without organization_id the session keeps what it had.
      if (session.subject != user_.id || user_.organizationId != organization)
        return oauthError("invalid_grant", "the user is not a member of that organization");
      session.organizationId = organization;
    }
    return FakeServiceReply::json(200, tokenAnswer(session));
  }
  return oauthError("unsupported_grant_type", "unknown grant type");
}

FakeServiceReply FakeService::provisionOrganization(const FakeGraphCall& call) {
  const auto session = sessionOf(call.accessToken);
  std::lock_guard guard(mutex_);
  if (!session || session->subject != user_.id) return FakeServiceReply::graphError("no such user", "UNAUTHENTICATED");
  // Creates an organization only on the first call; repeated calls answer with the same id.
  if (!user_.organizationId) user_.organizationId = "org_personal_" + std::to_string(nextOrganization_++);
  return FakeServiceReply::data("provisionPersonalOrganization",
                                {{"__typename", "ProvisionPersonalOrganizationSuccess"}, {"organizationId", *user_.organizationId}});
}

}  // namespace testsupport
