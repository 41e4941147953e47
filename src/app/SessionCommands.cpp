// vabe-app's session commands: sign in through the browser, sign out, show the session.
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "VabeKit/service/Session.h"
#include "app/AppCommand.h"
#include "app/AppFiles.h"
#include "app/AppService.h"
#include "app/SessionCommands.h"
#include "app/SignIn.h"
#include "platform/system/Workspace.h"

namespace app {
namespace {

void noArguments(const std::vector<std::string>& arguments) {
  if (!arguments.empty()) throw AppUsageError("takes no arguments");
}

std::string utcText(double milliseconds) {
  const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

int signInCommand(AppContext& context, const std::vector<std::string>& arguments) {
  noArguments(arguments);
  const auto env = serviceEnvironment();
  SignInSettings settings;
  settings.openBrowser = [&](const platform::URL& url) {
    context.out << "Open this page in your browser to sign in:\n  " << url.absoluteString() << "\n"
                << "Waiting for the browser (Ctrl-C cancels)\u2026\n";
    context.out.flush();
    return platform::openURL(url);
  };
  const auto signedIn = signIn(env, configPaths(context).token(), serviceSend(), settings, context.stop);
  if (signedIn.provisioned) context.out << "Quillmere made a personal organization for you.\n";
  context.out << "Signed in" << (signedIn.email ? " as " + *signedIn.email : std::string()) << " to organization "
              << signedIn.session.orgId.value_or("(none)") << ".\n";
  return 0;
}

int signOutCommand(AppContext& context, const std::vector<std::string>& arguments) {
  noArguments(arguments);
  const auto file = configPaths(context).token();
  // The file goes whatever it holds: signing out is also the way out of a broken one.
  std::error_code error;
  const bool removed = std::filesystem::remove(file, error);
  if (error) throw std::runtime_error(file.string() + " cannot be removed: " + error.message() + ". Move it away by hand.");
  if (!removed) {
    context.out << "Not signed in.\n";
    return 0;
  }
  context.out << "Signed out: " << file.string() << " is removed.\n";
  return 0;
}

int sessionCommand(AppContext& context, const std::vector<std::string>& arguments) {
  noArguments(arguments);
  const auto session = loadSessionFile(configPaths(context).token());
  if (!session) {
    context.out << "Not signed in.\n";
    return 1;
  }
  context.out << "Signed in";
  if (const auto subject = VabeKit::StoredSession::subjectOf(session->access)) context.out << " as " << *subject;
  context.out << " to organization " << session->orgId.value_or("(none)") << ".\n"
              << (session->isFreshAt(platform::now()) ? "The session is good until " : "The session needs a refresh since ")
              << utcText(session->expiresAt - 60'000) << "; it is refreshed when needed.\n";
  return 0;
}

}  // namespace

AppCommands sessionCommands() {
  return {
      {{"sign", "in"}, "", "sign in to Quillmere in the browser (QM_API_URL and QM_WORKOS_* choose the service)", signInCommand},
      {{"sign", "out"}, "", "forget the saved Quillmere session", signOutCommand},
      {{"session"}, "", "show who is signed in (never the tokens)", sessionCommand},
  };
}

}  // namespace app
