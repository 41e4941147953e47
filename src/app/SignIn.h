#pragma once
// What the app does around the framework's sign-in pieces: the browser round trip with
// PKCE and a loopback redirect, the code exchange, the personal organization for a
// user without one, the token file, and a fresh session on demand (refreshed and saved
// when less than a minute is left).
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "VabeKit/Error.h"
#include "VabeKit/service/GraphSend.h"
#include "VabeKit/service/Session.h"
#include "VabeKit/service/SessionEnvironment.h"
#include "platform/foundation/Date.h"

namespace app {

// A sign-in or a session that could not be had; the text is for the user and never
// holds a token.
class SignInError : public VabeKit::Error {
 public:
  using VabeKit::Error::Error;
};

struct SignedIn {
  VabeKit::StoredSession session;
  std::optional<std::string> email;  // as the identity provider names the user
  bool provisioned = false;          // a personal organization was made for the user
};

struct SignInSettings {
  // How long the browser may take to come back.
  std::chrono::milliseconds timeLimit = std::chrono::minutes(5);
  std::function<platform::Date()> now = [] { return platform::now(); };
  // Told the page to open, before the wait begins; gives false when it could not open it.
  std::function<bool(const platform::URL&)> openBrowser;
};

// Signs in through the browser and saves the session to `tokenFile`. The redirect is
// checked against this sign-in's state before any code is exchanged. Throws
// SignInError (also when the browser did not come back in time), the send's errors and
// platform::CancellationError.
SignedIn signIn(const VabeKit::QuillmereEnvironment& env, const std::filesystem::path& tokenFile,
                const VabeKit::SendOperation& send, const SignInSettings& settings, std::stop_token token);

// The session in `tokenFile`, refreshed (and saved) when it is no longer fresh. Throws
// SignInError when there is none or it cannot be refreshed, AppFileError when the file
// cannot be read, and what the send throws.
VabeKit::StoredSession currentSession(const VabeKit::QuillmereEnvironment& env, const std::filesystem::path& tokenFile,
                                      const VabeKit::SendOperation& send,
                                      const std::function<platform::Date()>& now, std::stop_token token);

}  // namespace app
