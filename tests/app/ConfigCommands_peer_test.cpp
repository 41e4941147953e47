/*
 * Checks the folder list that the path command prints when the login shell can be asked and when
 * it must not be run. The fixture prepares HOME, PATH and a .profile; each test then sets SHELL,
 * which has to happen before run. A refused shell is no failure: the status stays 0 and the reason
 * goes to the error stream.
 */
#include <gtest/gtest.h>

#include "support/AppCommandRun.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

// `vabe-app path` asks the user's real login shell (dash here, with a private
// home) for its PATH.

namespace {

using Called = testsupport::AppCommandRun;

Called run(const std::vector<std::string>& arguments) { return testsupport::runAppCommandLine(arguments); }

class PathCommand : public testing::Test {
 protected:
  void SetUp() override {
    environment.set("HOME", home.path().string());
    // Two absolute entries and two relative ones, "." and "bin"; the relative ones must not reach
    // the output.
    environment.set("PATH", "/usr/bin:.:/bin:bin");
    // An interactive dash reads the file that ENV names, which could change PATH from outside the
    // private home.
    environment.set("ENV", std::nullopt);
    // The greeting is noise on the shell's output that must not end up in the list.
    home.write(".profile", "echo 'Hello from .profile'\nPATH=\"/opt/from-profile/bin:$PATH\"\n");
  }

  std::string fixed() const { return "/opt/homebrew/bin:/usr/local/bin:" + (home / ".bun/bin").string(); }

  testsupport::TemporaryFolder home;
  testsupport::ScopedEnvironment environment;
};

TEST_F(PathCommand, PrintsTheLoginShellsFoldersThenTheFixedAndInheritedOnes) {
  environment.set("SHELL", "/bin/dash");
  const Called called = run({"path"});
  EXPECT_EQ(called.status, 0);
  EXPECT_EQ(called.err, "");
  ASSERT_TRUE(called.out.starts_with("/opt/from-profile/bin:")) << called.out;
  ASSERT_TRUE(called.out.ends_with("\n"));
  // With a colon at both ends, each entry can be looked for as ":entry:", the first and last
  // included.
  const std::string path = ":" + called.out.substr(0, called.out.size() - 1) + ":";
  for (const std::string& entry : {std::string("/opt/homebrew/bin"), std::string("/usr/local/bin"), (home / ".bun/bin").string()})
    EXPECT_NE(path.find(":" + entry + ":"), std::string::npos) << entry << " in " << path;
  // The relative entries of the inherited PATH are left out.
  EXPECT_EQ(path.find(":.:"), std::string::npos) << path;
  EXPECT_EQ(path.find(":bin:"), std::string::npos) << path;
}

TEST_F(PathCommand, AShellThatIsNotListedIsNotRunAndItsFoldersAreLeftOut) {
  environment.set("SHELL", home.write("myshell", "#!/bin/sh\n").string());
  const Called called = run({"path"});
  EXPECT_EQ(called.status, 0);
  EXPECT_EQ(called.out, fixed() + ":/usr/bin:/bin\n");
  EXPECT_EQ(called.err, "vabe-app: path: the login shell " + (home / "myshell").string() +
                            " is not an absolute path listed in /etc/shells, so it was not run; its folders are left "
                            "out\n");
}

}  // namespace
