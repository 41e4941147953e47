// vabe-app's session commands: sign in through the browser, sign out, show the session.
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "VabeKit/TerminalText.h"
#include "VabeKit/service/Session.h"
#include "app/AppCommand.h"
#include "app/AppFiles.h"
#include "app/AppSettings.h"
#include "app/AppService.h"
#include "app/DriveCommandLock.h"
#include "app/SessionCommands.h"
#include "app/SignIn.h"
#include "platform/system/Workspace.h"

namespace app {
namespace {

using VabeKit::visibleText;

std::string utcText(double milliseconds) {
  const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

AppSettings appSettings(const AppContext& context) { return AppSettings(configPaths(context).dir / "vabe-app.json"); }

// How both sign in and session name the user: the email sign-in learned when it is the
// same user's, else the id the session's token carries.
std::optional<std::string> userName(const AppSettings& settings, const std::string& accessToken) {
  const auto subject = VabeKit::StoredSession::subjectOf(accessToken);
  if (auto email = settings.emailOf(subject)) return email;
  return subject;
}

// " as ada@example.com to organization org_01ADA": names the identity provider and the
// service gave, each shown as a part of one line.
std::string whoAndWhere(const std::optional<std::string>& name, const std::optional<std::string>& orgId) {
  return (name ? " as " + visibleText(*name) : std::string()) + " to organization " +
         (orgId ? visibleText(*orgId) : std::string("(none)"));
}

int signInCommand(AppContext& context, const std::vector<std::string>& arguments) {
  expectNoArguments(arguments);
  const auto env = serviceEnvironment();
  SignInSettings settings;
  settings.openBrowser = [&](const platform::URL& url) {
    // The address first, so a user whose browser does not open can still go there.
    context.out << "Open this page in your browser to sign in:\n  " << visibleText(url.absoluteString()) << "\n";
    context.out.flush();
    const auto problem = platform::openURLProblem(url);
    if (problem) {
      context.err << "vabe-app: sign in: the browser could not be started: " << visibleText(*problem)
                  << "; open the page above yourself\n";
      context.err.flush();
    }
    context.out << "Waiting for the browser to come back (Ctrl-C cancels)\u2026\n";
    context.out.flush();
    return !problem;
  };
  const auto signedIn = signIn(env, configPaths(context).token(), serviceSend(), settings, context.stop);
  const AppSettings app = appSettings(context);
  try {
    // The settings file is Drive in Finder's too: a command of it that wrote in between
    // would lose what it wrote.
    const auto lock = takeDriveLock(context, "sign in");
    app.setSignedInUser(VabeKit::StoredSession::subjectOf(signedIn.session.access), signedIn.email);
  } catch (const std::exception&) {
    // Only the name shown suffers (Ctrl-C while waiting to write it included: the sign-in
    // is done): both commands then show the token's id.
  }
  if (signedIn.provisioned) context.out << "Quillmere made a personal organization for you.\n";
  context.out << "Signed in" << whoAndWhere(userName(app, signedIn.session.access), signedIn.session.orgId) << ".\n";
  return 0;
}

int signOutCommand(AppContext& context, const std::vector<std::string>& arguments) {
  expectNoArguments(arguments);
  const auto file = configPaths(context).token();
  // The settings file is Drive in Finder's too (see sign in). Without a configuration
  // folder there is nothing to sign out of, and nothing is made.
  std::optional<platform::LockFile> lock;
  if (std::filesystem::exists(file.parent_path())) lock.emplace(takeDriveLock(context, "sign out"));
  // The file goes whatever it holds: signing out is also the way out of a broken one.
  std::error_code error;
  const bool removed = std::filesystem::remove(file, error);
  if (error)
    throw std::runtime_error(visibleText(file.string()) + " cannot be removed: " + error.message() +
                             ". Move it away by hand.");
  try {
    appSettings(context).setSignedInUser(std::nullopt, std::nullopt);
  } catch (const std::exception&) {
    // A settings file that cannot be read names nobody anyway.
  }
  if (!removed) {
    context.out << "Not signed in.\n";
    return 0;
  }
  context.out << "Signed out: " << visibleText(file.string()) << " is removed.\n";
  return 0;
}

int sessionCommand(AppContext& context, const std::vector<std::string>& arguments) {
  expectNoArguments(arguments);
  const auto session = loadSessionFile(configPaths(context).token());
  if (!session) {
    context.out << "Not signed in.\n";
    return 1;
  }
  context.out << "Signed in" << whoAndWhere(userName(appSettings(context), session->access), session->orgId) << ".\n"
              << (session->isFreshAt(platform::now()) ? "The session is good until " : "The session needs a refresh since ")
              << utcText(session->expiresAt - 60'000) << "; it is refreshed when needed.\n";
  return 0;
}

}  // namespace

AppCommands sessionCommands() {
  return {
      {{"sign", "in"}, "", "sign in to Quillmere in the browser (QM_API_URL and QM_WORKOS_* choose the service)", signInCommand,
       "The page opens with $BROWSER, else with xdg-open. $BROWSER may name several commands\n"
       "separated by \":\", tried in turn until one starts; each is split into words at blanks\n"
       "(no quotes, no shell), and \"%s\" in one stands for the page, which is otherwise\n"
       "added as its last word.\n"},
      {{"sign", "out"}, "", "forget the saved Quillmere session", signOutCommand},
      {{"session"}, "", "show who is signed in (never the tokens)", sessionCommand},
  };
}

}  // namespace app
