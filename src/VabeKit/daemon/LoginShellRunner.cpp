/*
 * Gets the PATH a user's login shell sets up by running that shell once. userShell picks the
 * shell; loginPath turns it into a command, checks the command's executable against the shells
 * file, runs it and reads the output. The check must stay ahead of the run, since it decides
 * whether the program starts at all. Failures found here carry a kind for code and a sentence for
 * people.
 */
#include "VabeKit/daemon/LoginShellRunner.h"

#include <cmath>
#include <fstream>

#include "VabeKit/daemon/LoginShell.h"
#include "platform/posix/ProgramRun.h"
#include "platform/posix/UserAccount.h"

namespace VabeKit {

namespace {

// What detail holds depends on the kind: the shells file for notListed, the time limit for
// timedOut, nothing for noPath.
std::string describe(LoginShellError::Kind kind, const std::string& shell, const std::string& detail) {
  switch (kind) {
    case LoginShellError::Kind::notListed:
      return "the login shell " + shell + " is not an absolute path listed in " + detail + ", so it was not run";
    case LoginShellError::Kind::timedOut:
      return "the login shell " + shell + " did not finish within " + detail + ", so it was stopped";
    case LoginShellError::Kind::noPath: return "the login shell " + shell + " printed no PATH";
  }
  return "the login shell " + shell + " failed";
}

// 15 gives "15 s"; 2.5 becomes "2.500000", loses its trailing zeros and gives "2.5 s".
std::string seconds(std::chrono::duration<double> duration) {
  const double value = duration.count();
  if (value == std::floor(value)) return std::to_string(static_cast<long long>(value)) + " s";
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  return text + " s";
}

std::string trimmed(const std::string& line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

// The base is initialised before the members, so describe reads the shell before it is moved into
// shell_.
LoginShellError::LoginShellError(Kind kind, std::string shell, std::string detail)
    : Error(describe(kind, shell, detail)), kind_(kind), shell_(std::move(shell)) {}

namespace LoginShellRunner {

std::optional<std::string> userShell(const std::optional<std::string>& shellVariable) {
  if (shellVariable && !shellVariable->empty()) return shellVariable;
  const auto account = platform::currentUserAccount();
  if (!account || account->shell.empty()) return std::nullopt;
  return account->shell;
}

bool isListedShell(const std::string& shell, const std::filesystem::path& shellsFile) {
  // This also keeps an empty shell from matching blank and comment lines, which trim to nothing.
  if (!shell.starts_with('/')) return false;
  std::ifstream file(shellsFile);
  std::string line;
  while (std::getline(file, line)) {
    if (const auto comment = line.find('#'); comment != std::string::npos) line.erase(comment);
    if (trimmed(line) == shell) return true;
  }
  return false;
}

std::string loginPath(const std::optional<std::string>& shell, const Options& options, std::stop_token stop) {
  const LoginShell::Command command = LoginShell::probe(shell);
  // Checks the executable of the command, not the argument, so the default shell has to be listed
  // too.
  if (!isListedShell(command.executable, options.shellsFile))
    throw LoginShellError(LoginShellError::Kind::notListed, command.executable, options.shellsFile.string());
  platform::ProgramRunOptions run{options.environment, options.timeLimit};
  const platform::ProgramRun ran = platform::runProgram(command.executable, command.arguments, run, stop);
  auto path = LoginShell::pathFromOutput(ran.output);
  // A shell that printed its whole PATH line and then hung on its way out (in a
  // logout file, say) has still given its answer.
  const auto lastMarker = ran.output.rfind(LoginShell::marker);
  // A line feed after the last marker shows that the line was finished; without it a stopped shell
  // may have left a cut PATH such as "/usr/bin:/us".
  const bool wholeLine = lastMarker != std::string::npos && ran.output.find('\n', lastMarker) != std::string::npos;
  if (ran.timedOut && !(path && wholeLine))
    throw LoginShellError(LoginShellError::Kind::timedOut, command.executable, seconds(options.timeLimit));
  if (!path) throw LoginShellError(LoginShellError::Kind::noPath, command.executable);
  // The move takes the text out of the optional; returning *path alone would copy it.
  return std::move(*path);
}

}  // namespace LoginShellRunner

}  // namespace VabeKit
