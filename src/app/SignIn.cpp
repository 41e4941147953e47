/*
 * Obtains a Quillmere session either through the browser or from the token file. Both ways end in
 * tokens(), which sends a prepared request, turns a refusal or an unreadable answer into a
 * SignInError, and builds the session from what is left. signIn() ties the redirect to its own
 * state, exchanges the code together with the PKCE verifier, and asks for a second session when
 * the first names no organization. Saving is the last step of both ways, so a failure before it
 * leaves the token file as it was.
 */
#include "app/SignIn.h"

#include "VabeKit/JSONShape.h"
#include "VabeKit/service/SessionWorkOS.h"
#include "app/AppFiles.h"
#include "app/SignInPKCE.h"
#include "platform/net/LoopbackRedirect.h"
#include "platform/net/URLError.h"

namespace app {
namespace {

using VabeKit::ServiceAnswer;
using VabeKit::StoredSession;
using VabeKit::TokenResponse;

// The view borrows the bytes, so the answer they belong to has to outlive it.
std::string_view textOf(const VabeKit::Data& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The identity provider's account of a refused token request: its error description or
// code (OAuth's "error_description", "error"; WorkOS's "message"), else the status.
std::string refusalOf(const ServiceAnswer& answer) {
  if (const auto object = VabeKit::parseJSONObject(textOf(answer.body))) {
    // The first key with text in it wins: for {"error": "invalid_grant", "error_description":
    // "Code expired"} the user reads "Code expired". A body that is no JSON object, or has none of
    // the three, falls through to the status.
    for (const char* key : {"error_description", "message", "error"})
      if (auto text = VabeKit::nonEmptyText(*object, key)) return *text;
  }
  return "the identity provider answered HTTP " + std::to_string(answer.status);
}

// Sends a token request and reads its answer into a session.
StoredSession tokens(const std::optional<platform::URLRequest>& request, const VabeKit::QuillmereEnvironment& env,
                     const VabeKit::SendOperation& send, const std::optional<std::string>& orgId,
                     const std::function<platform::Date()>& now, const std::string& refusedText,
                     std::optional<std::string>* email, std::stop_token token) {
  if (!request)
    throw SignInError("The sign-in address " + env.workosApiUrl + " is not a URL that can carry a sign-in (https).");
  const ServiceAnswer answer = send(*request, token);
  // Read once the answer is in, so the time handed to stored() is that of receipt and not that of
  // sending.
  const auto received = now();
  if (answer.status < 200 || answer.status > 299) throw SignInError(refusedText + refusalOf(answer));
  try {
    const auto response = TokenResponse::fromJSON(VabeKit::parseJSON(textOf(answer.body)));
    // Filled just when the caller asked for it and the answer names a user; otherwise the caller's
    // value stays.
    if (email && response.user) *email = response.user->email;
    return response.stored(received, orgId);
  } catch (const VabeKit::JSONShapeError& error) {
    throw SignInError("The identity provider's answer could not be read: " + error.description() + ".");
  }
}

// "5 minutes", "90 seconds", "100 ms"
std::string durationText(std::chrono::milliseconds limit) {
  // Picks the largest unit that divides the limit evenly: 300000 gives "5 minutes", 90000 is no
  // whole number of minutes and gives "90 seconds", and 1500 stays "1500 ms".
  const auto count = limit.count();
  if (count % 60'000 == 0) return std::to_string(count / 60'000) + (count == 60'000 ? " minute" : " minutes");
  if (count % 1000 == 0) return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
  return std::to_string(count) + " ms";
}

}  // namespace

SignedIn signIn(const VabeKit::QuillmereEnvironment& env, const std::filesystem::path& tokenFile,
                const VabeKit::SendOperation& send, const SignInSettings& settings, std::stop_token token) {
  const PKCE pkce = PKCE::make();
  const std::string state = makeSignInState();
  // The listener has to exist before the address is built, because its redirect URI is part of it.
  platform::LoopbackRedirectListener listener;
  const auto url = VabeKit::WorkOS::authorizeURL(env, listener.redirectURI(), pkce.challenge, state);
  if (!url) throw SignInError("The sign-in address " + env.workosApiUrl + " is not a URL.");
  if (settings.openBrowser) settings.openBrowser(*url);

  std::map<std::string, std::string> items;
  try {
    items = listener.waitForRedirect(settings.timeLimit, token);
  } catch (const platform::URLError& error) {
    // A timeout becomes advice for the user; other network errors pass through unchanged.
    if (error.code() != platform::URLError::Code::timedOut) throw;
    throw SignInError("The browser did not come back within " + durationText(settings.timeLimit) +
                      "; nothing was changed. Sign in again (vabe-app sign in), and open the page it shows.");
  }
  // A missing item gives nullopt, which compares unequal to the state, so a redirect without one
  // is refused like a redirect with a wrong one.
  const auto item = [&](const char* name) -> std::optional<std::string> {
    const auto found = items.find(name);
    if (found == items.end()) return std::nullopt;
    return found->second;
  };
  // Only the browser this sign-in sent may hand back a code.
  if (item("state") != state) throw SignInError("The browser came back from another sign-in; nothing was changed. Sign in again.");
  // Looked at after the state, so an error carried by another sign-in's redirect is not reported
  // as this one's.
  if (const auto error = item("error"))
    throw SignInError("Sign-in did not go through: " + item("error_description").value_or(*error) + ".");
  const auto code = item("code");
  if (!code || code->empty()) throw SignInError("The browser came back without a sign-in code. Sign in again.");

  SignedIn signedIn;
  // OAuth wants the redirect URI of the authorize request repeated here, and the verifier whose
  // hash was sent there as the challenge.
  signedIn.session = tokens(VabeKit::WorkOS::codeExchange(env, *code, pkce.verifier, listener.redirectURI()), env, send,
                            std::nullopt, settings.now, "Sign-in was refused: ", &signedIn.email, token);

  if (!signedIn.session.orgId) {
    const auto request = VabeKit::PersonalOrganization::request(env.apiUrl, signedIn.session.access);
    if (!request) throw SignInError("The service address " + env.apiUrl + " is not a URL that can carry a session (https).");
    const ServiceAnswer answer = send(*request, token);
    // The body alone decides: read() gives either an organization, whose text is its id, or a text
    // that tells the user what went wrong.
    const auto organization = VabeKit::PersonalOrganization::read(answer.body);
    if (organization.kind != VabeKit::PersonalOrganization::Answer::Kind::organization)
      throw SignInError(organization.text + ".");
    // A session for that organization.
    signedIn.session = tokens(VabeKit::WorkOS::refresh(env, signedIn.session.refresh, organization.text), env, send,
                              organization.text, settings.now, "Sign-in was refused: ", nullptr, token);
    signedIn.provisioned = true;
  }
  signedIn.session.saveTo(tokenFile);
  return signedIn;
}

StoredSession currentSession(const VabeKit::QuillmereEnvironment& env, const std::filesystem::path& tokenFile,
                             const VabeKit::SendOperation& send, const std::function<platform::Date()>& now,
                             std::stop_token token) {
  std::optional<StoredSession> session = loadSessionFile(tokenFile);
  if (!session) throw SignInError("You are not signed in to Quillmere; sign in first (vabe-app sign in).");
  if (session->isFreshAt(now())) return *session;
  // Asks for the same organization again, so a refresh does not move the user to another one.
  StoredSession refreshed = tokens(VabeKit::WorkOS::refresh(env, session->refresh, session->orgId), env, send,
                                   session->orgId, now, "Your Quillmere session has ended; sign in again (vabe-app sign in): ",
                                   nullptr, token);
  refreshed.saveTo(tokenFile);
  return refreshed;
}

}  // namespace app
