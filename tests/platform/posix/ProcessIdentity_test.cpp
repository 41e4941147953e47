// Whether the process an identity names still runs: its id and its start time
// together, so that an id the system hands out again never passes for the
// process that held it first.
#include "platform/posix/ProcessIdentity.h"

#include <gtest/gtest.h>

#include <string>

#include "support/EndedProcess.h"

namespace {

// The id of a process that has ended and been reaped.
std::string endedPid() { return std::to_string(testsupport::endedProcessId()); }

TEST(ProcessIdentity, TellsARunningProcessFromAnEndedOne) {
  EXPECT_TRUE(platform::isProcessRunning(platform::currentProcessIdentity()));
  const std::string ended = testsupport::endedProcessIdentity();
  ASSERT_FALSE(ended.empty());
  EXPECT_FALSE(platform::isProcessRunning(ended)) << ended;
  // The same id with another start time is another process.
  const std::string self = platform::currentProcessIdentity();
  EXPECT_FALSE(platform::isProcessRunning(self.substr(0, self.find(':')) + ":1"));
  // What cannot be read counts as running.
  EXPECT_TRUE(platform::isProcessRunning("not an identity"));
}

TEST(ProcessIdentity, AnIdIsAliveOnlyWithTheStartTimeItWasRecordedWith) {
  const std::string self = platform::currentProcessIdentity();
  const auto colon = self.find(':');
  ASSERT_NE(colon, std::string::npos) << self;
  const std::string pid = self.substr(0, colon);
  const std::string started = self.substr(colon + 1);
  ASSERT_NE(started, "?") << "this process's start time cannot be read here";
  const std::string ended = endedPid();
  const struct {
    std::string identity;
    bool running;
  } cases[] = {
      {self, true},
      // This pid, as a process that started at another moment held it before
      // (or will hold it after) this one: that process is gone.
      {pid + ":" + std::to_string(std::stoll(started) + 1), false},
      {pid + ":" + std::to_string(std::stoll(started) - 1), false},
      {pid + ":0", false},
      {ended + ":" + started, false},
      // Not an identity at all: never taken for a process that is gone.
      {"", true},
      {"someone", true},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::isProcessRunning(c.identity), c.running) << '"' << c.identity << '"';
}

TEST(ProcessIdentity, AnIdentityWithoutAStartTimeIsToldByItsIdAlone) {
  const std::string self = platform::currentProcessIdentity();
  const std::string pid = self.substr(0, self.find(':'));
  EXPECT_TRUE(platform::isProcessRunning(pid));
  EXPECT_TRUE(platform::isProcessRunning(pid + ":?"));
  const std::string ended = endedPid();
  EXPECT_FALSE(platform::isProcessRunning(ended));
  EXPECT_FALSE(platform::isProcessRunning(ended + ":?"));
}

TEST(ProcessIdentity, AReusedIdIsNotShownByTheNameOfTheProcessNowHoldingIt) {
  const std::string self = platform::currentProcessIdentity();
  const std::string pid = self.substr(0, self.find(':'));
  EXPECT_NE(platform::processShownAs(self), "pid " + pid) << "this process is shown by its name";
  EXPECT_EQ(platform::processShownAs(pid + ":0"), "pid " + pid);
}

}  // namespace
