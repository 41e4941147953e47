#include "platform/posix/ProgramRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/tasks/Task.h"
#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

// Runs /bin/sh with scripts given as an argument, to look at what the child
// gets: its descriptors, its session, its input, its signals.

namespace platform {
namespace {

ProgramRun sh(const std::string& script, std::chrono::duration<double> limit = std::chrono::seconds(120),
              std::stop_token stop = {}) {
  ProgramRunOptions options{{"PATH=/usr/bin:/bin"}, limit};
  return runProgram("/bin/sh", {"-c", script}, options, stop);
}

TEST(ProgramRun, PassesArgumentsAsTheyAreAndCollectsBothOutputs) {
  // A word a shell would run, aimed at the test's own folder: were it run, the file would show it.
  testsupport::TemporaryFolder folder;
  const std::string word = "$(touch " + (folder.path() / "x").string() + ") `id`";
  ProgramRunOptions options{{"PATH=/usr/bin:/bin", "GREETING=a b;c"}, std::chrono::seconds(120)};
  const ProgramRun run =
      runProgram("/bin/sh", {"-c", "printf '%s|' \"$0\" \"$GREETING\"; echo oops >&2; exit 3", word}, options, {});
  EXPECT_EQ(run.output, word + "|a b;c|");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "x"));
  EXPECT_EQ(run.errors, "oops\n");
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_FALSE(run.signal);
  EXPECT_FALSE(run.timedOut);
}

TEST(ProgramRun, TheChildGetsNullInputItsOwnSessionAndNoDescriptorOfOurs) {
  // A descriptor of ours without close-on-exec must not reach the child.
  testsupport::TemporaryFolder folder;
  const int opened = ::open(folder.write("ours", "").c_str(), O_RDONLY);
  ASSERT_GE(opened, 0);
  ASSERT_EQ(::dup2(opened, 100), 100);
  ::close(opened);
  const ProgramRun run = sh(
      "if [ -e /proc/$$/fd/100 ]; then echo leaked; else echo kept; fi; cat; readlink /proc/$$/fd/0;"
      " set -- $(cut -d' ' -f5,6 /proc/$$/stat); [ \"$1\" = $$ ] && [ \"$2\" = $$ ] && echo leader");
  ::close(100);
  EXPECT_EQ(run.output, "kept\n/dev/null\nleader\n") << run.errors;
}

TEST(ProgramRun, SignalsTheCallerBlocksOrIgnoresAreFreshInTheChild) {
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved), 0);
  const auto savedPipe = ::signal(SIGPIPE, SIG_IGN);
  const ProgramRun run = sh("kill -TERM $$; echo survived");
  ::signal(SIGPIPE, savedPipe);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(run.output, "");
}

TEST(ProgramRun, TheTimeLimitKillsTheWholeGroup) {
  // The shell and a child of its own both hold the output open; only killing the
  // group lets the run end.
  const ProgramRun run = sh("trap '' TERM; sleep 600 & echo $!; wait", std::chrono::milliseconds(300));
  EXPECT_TRUE(run.timedOut);
  if (!run.output.empty()) {  // under load the shell may not have got this far
    EXPECT_TRUE(testsupport::processEnds(std::stoi(run.output)));
  }
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_FALSE(run.exitStatus);
}

TEST(ProgramRun, WhatTheProgramLeavesRunningIsEndedWithIt) {
  // The shell exits at once; its background child would keep the output open.
  const ProgramRun run = sh("sleep 600 & echo $!");
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0);
  ASSERT_FALSE(run.output.empty());
  EXPECT_TRUE(testsupport::processEnds(std::stoi(run.output)));
}

TEST(ProgramRun, CancellingKillsTheGroupAndThrows) {
  std::stop_source source;
  std::thread canceller([&] { source.request_stop(); });
  EXPECT_THROW(sh("sleep 600", std::chrono::seconds(600), source.get_token()), CancellationError);
  canceller.join();
}

TEST(ProgramRun, KeepsTheTailOfALongOutput) {
  ProgramRunOptions options{{"PATH=/usr/bin:/bin"}, std::chrono::seconds(120), 16};
  const ProgramRun run = runProgram("/bin/sh", {"-c", "seq 1 10000"}, options, {});
  EXPECT_EQ(run.output, "9998\n9999\n10000\n");
}

TEST(ProgramRun, RefusesWhatItCannotStart) {
  EXPECT_THROW(runProgram("sh", {}, {}, {}), std::system_error);
  EXPECT_THROW(runProgram("/nonexistent/program", {}, {}, {}), std::system_error);
}

}  // namespace
}  // namespace platform
