#pragma once
// Runs the login-shell probe for the app: picks the user's shell, refuses one
// that is not a listed login shell, runs it with a time limit (see
// platform/ProgramRun.h) and reads the PATH it prints.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VabeKit/Error.h"

namespace VabeKit {

class LoginShellError : public Error {
 public:
  enum class Kind {
    notListed,  // not an absolute path listed as a login shell
    timedOut,   // still running at the time limit, so it was killed
    noPath,     // ended without printing its PATH
  };
  LoginShellError(Kind kind, std::string shell, std::string detail = {});
  Kind kind() const { return kind_; }
  const std::string& shell() const { return shell_; }

 private:
  Kind kind_;
  std::string shell_;
};

namespace LoginShellRunner {

inline const std::filesystem::path systemShellsFile = "/etc/shells";

struct Options {
  std::vector<std::string> environment;  // the shell's whole environment, "NAME=value"
  std::chrono::duration<double> timeLimit{15};
  std::filesystem::path shellsFile = systemShellsFile;
};

// The user's shell: `shellVariable` ($SHELL) when set and not empty, else the
// shell the password database gives the current user; none when neither does.
std::optional<std::string> userShell(const std::optional<std::string>& shellVariable);

// Whether `shell` is an absolute path that `shellsFile` lists as a login shell.
// A file that cannot be read lists nothing.
bool isListedShell(const std::string& shell, const std::filesystem::path& shellsFile);

// The login shell's PATH. Runs the probe's command for `shell` (the probe's
// default shell when absent), only after checking the shell is listed. Throws
// LoginShellError (notListed, timedOut, noPath), std::system_error when the
// shell cannot be started, CancellationError when `stop` is stopped.
std::string loginPath(const std::optional<std::string>& shell, const Options& options, std::stop_token stop);

}  // namespace LoginShellRunner

}  // namespace VabeKit
