#include "VabeKit/daemon/LoginShellRunner.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/tasks/Task.h"
#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

// The probe run for real by bash and dash as interactive login shells, each
// with a private home whose start-up files make noise around the PATH line.

namespace VabeKit {
namespace {

class LoginShellProbe : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!LoginShellRunner::isListedShell(GetParam(), LoginShellRunner::systemShellsFile))
      GTEST_SKIP() << GetParam() << " is not installed as a login shell here";
  }

  LoginShellRunner::Options options(std::chrono::duration<double> limit = std::chrono::minutes(2)) const {
    return {{"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "ENV=" + (home / ".shrc").string(), "TERM=dumb",
             "LC_ALL=C"},
            limit,
            LoginShellRunner::systemShellsFile};
  }

  testsupport::TemporaryFolder home;
};

TEST_P(LoginShellProbe, FindsTheMarkerLineAmongTheNoiseOfStartUpFiles) {
  // bash reads .profile as a login shell when it has no .bash_profile; dash reads
  // .profile, and $ENV as an interactive shell.
  home.write(".profile",
             "echo 'Welcome to this machine'\n"
             "echo '__VABE_PATH__=/decoy/from/profile'\n"
             "PATH=\"/opt/from profile/bin:$PATH\"; export PATH\n"
             "printf 'a greeting without a line feed'\n");
  home.write(".shrc", "echo 'interactive noise'; printf '__VABE_PATH__=/half'\n");
  const std::string path = LoginShellRunner::loginPath(std::string(GetParam()), options(), {});
  EXPECT_TRUE(path.starts_with("/opt/from profile/bin:")) << path;
  EXPECT_NE(path.find("/usr/bin"), std::string::npos) << path;
  EXPECT_EQ(path.find("decoy"), std::string::npos) << path;
}

TEST_P(LoginShellProbe, AShellThatPrintsNoPathIsReported) {
  home.write(".profile", "exit 0\n");
  try {
    LoginShellRunner::loginPath(std::string(GetParam()), options(), {});
    ADD_FAILURE() << "no error";
  } catch (const LoginShellError& error) {
    EXPECT_EQ(error.kind(), LoginShellError::Kind::noPath);
    EXPECT_EQ(error.description(), std::string("the login shell ") + GetParam() + " printed no PATH");
  }
}

TEST_P(LoginShellProbe, AShellThatHangsIsEndedByTheTimeLimit) {
  // A start-up file that waits on a child for ever; the limit is short, and a
  // loaded machine may not even reach the file before it: the run ends either way.
  home.write(".profile", "sleep 1000 & echo $! > \"$HOME/sleeper\"; wait\n");
  try {
    LoginShellRunner::loginPath(std::string(GetParam()), options(std::chrono::seconds(2)), {});
    ADD_FAILURE() << "no error";
  } catch (const LoginShellError& error) {
    EXPECT_EQ(error.kind(), LoginShellError::Kind::timedOut);
    EXPECT_EQ(error.description(), std::string("the login shell ") + GetParam() + " did not finish within 2 s, so it was stopped");
  }
  // The start-up file's child went with the shell's process group.
  if (std::filesystem::exists(home / "sleeper")) {
    const std::string pid = testsupport::TemporaryFolder::read(home / "sleeper");
    if (!pid.empty()) {
      EXPECT_TRUE(testsupport::processEnds(std::stoi(pid)));
    }
  }
}

TEST_P(LoginShellProbe, AShellThatHangsAfterPrintingItsPathHasGivenIt) {
  home.write(".profile", "trap 'touch \"$HOME/exiting\"; sleep 1000' EXIT\n");
  try {
    EXPECT_EQ(LoginShellRunner::loginPath(std::string(GetParam()), options(std::chrono::seconds(5)), {}).front(), '/');
  } catch (const LoginShellError& error) {
    // Only a machine too loaded to reach the exit within the limit gets here.
    EXPECT_EQ(error.kind(), LoginShellError::Kind::timedOut);
    EXPECT_FALSE(std::filesystem::exists(home / "exiting")) << "printed its PATH, yet timed out";
  }
}

TEST_P(LoginShellProbe, CancellingEndsTheShell) {
  home.write(".profile", "echo $$ > \"$HOME/started.new\"; mv \"$HOME/started.new\" \"$HOME/started\"; sleep 1000\n");
  std::stop_source stop;
  std::thread canceller([&] {
    // Once the shell is in its start-up file, or after a minute whatever happens.
    for (int i = 0; i < 3000 && !std::filesystem::exists(home / "started"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  EXPECT_THROW(LoginShellRunner::loginPath(std::string(GetParam()), options(), stop.get_token()),
               platform::CancellationError);
  canceller.join();
  if (std::filesystem::exists(home / "started")) {
    EXPECT_TRUE(testsupport::processEnds(std::stoi(testsupport::TemporaryFolder::read(home / "started"))));
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, LoginShellProbe, testing::Values("/bin/bash", "/bin/dash"),
                         [](const auto& info) { return std::string(info.param).substr(5); });

}  // namespace
}  // namespace VabeKit
