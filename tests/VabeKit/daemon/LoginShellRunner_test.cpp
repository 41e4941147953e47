/*
 * Pins the rule that a login shell must be an absolute path named in a shells file, and the order
 * in which the user's shell is chosen. The first test asks the list check directly, the second
 * goes through loginPath and expects its refusal as an exception, and the third compares userShell
 * with the account entry of the user running the tests. The first two write their own shells file
 * in a temporary folder, so the machine's real list has no effect on them.
 */
#include "VabeKit/daemon/LoginShellRunner.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/TemporaryFolder.h"

// Which shell the probe may run. Nothing here starts a shell: a refused one is
// never run.

namespace VabeKit {
namespace {

TEST(LoginShellRunner, OnlyAbsolutePathsTheShellsFileListsAreLoginShells) {
  testsupport::TemporaryFolder folder;
  // Each line is a parsing case: "  /usr/bin/fish   # from a package" must list /usr/bin/fish, and
  // the CR before the last line feed must not become part of /bin/zsh.
  const auto shells = folder.write("shells",
                                   "# /etc/shells: valid login shells\n"
                                   "/bin/sh\n"
                                   "  /usr/bin/fish   # from a package\n"
                                   "\n"
                                   "bash\n"
                                   "/bin/zsh\r\n");
  for (const char* listed : {"/bin/sh", "/usr/bin/fish", "/bin/zsh"})
    EXPECT_TRUE(LoginShellRunner::isListedShell(listed, shells)) << listed;
  // Only the file's lines are stripped, not the question: "/bin/sh " with its blank finds no
  // match. "bash" is in the file yet refused, because it is not absolute.
  for (const char* refused : {"bash", "/bin/bash", "/bin/sh ", "/bin/s", "# /etc/shells: valid login shells", "", "/"})
    EXPECT_FALSE(LoginShellRunner::isListedShell(refused, shells)) << refused;
  // A missing shells file lists nothing and does not throw.
  EXPECT_FALSE(LoginShellRunner::isListedShell("/bin/sh", folder / "missing"));
}

TEST(LoginShellRunner, AnUnlistedShellIsRefusedWithoutRunningIt) {
  testsupport::TemporaryFolder folder;
  // A "shell" that would leave a trace if it ran.
  const auto trace = folder / "ran";
  const auto shell = folder.write("fakeshell", "#!/bin/sh\ntouch '" + trace.string() + "'\n");
  // With the execute bit set, the list is the only thing that can keep this script from running.
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  const auto shells = folder.write("shells", "/bin/sh\n");
  const LoginShellRunner::Options options{{"PATH=/usr/bin:/bin"}, std::chrono::seconds(60), shells};

  // No shell given means /bin/zsh, which is refused here too because the list holds only /bin/sh.
  for (const std::optional<std::string>& given : {std::optional<std::string>(shell.string()),
                                                  std::optional<std::string>("fakeshell"), std::optional<std::string>()}) {
    try {
      LoginShellRunner::loginPath(given, options, {});
      ADD_FAILURE() << "ran " << given.value_or("the default shell");
    } catch (const LoginShellError& error) {
      EXPECT_EQ(error.kind(), LoginShellError::Kind::notListed);
      const std::string expected = given ? *given : "/bin/zsh";
      EXPECT_EQ(error.shell(), expected);
      EXPECT_EQ(error.description(),
                "the login shell " + expected + " is not an absolute path listed in " + shells.string() + ", so it was not run");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(trace));
}

TEST(LoginShellRunner, TheUsersShellIsShellElseThePasswordDatabases) {
  EXPECT_EQ(LoginShellRunner::userShell("/usr/bin/fish"), "/usr/bin/fish");
  const passwd* account = ::getpwuid(::getuid());
  // Copied into a string before userShell runs, since getpwuid returns static storage that a later
  // call may overwrite.
  const std::optional<std::string> databases =
      account && account->pw_shell && *account->pw_shell ? std::optional<std::string>(account->pw_shell) : std::nullopt;
  EXPECT_EQ(LoginShellRunner::userShell(std::nullopt), databases);
  EXPECT_EQ(LoginShellRunner::userShell(""), databases);
}

}  // namespace
}  // namespace VabeKit
