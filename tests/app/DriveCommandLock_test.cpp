// The lock vabe-app's Drive in Finder commands take: what a waiter says, how long it
// waits, and what a holder that was killed leaves (nothing that holds anyone up).
// Processes of vabe-app at once are in DriveCommandsAtOnce_integration_test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <sstream>

#include "app/AppFiles.h"
#include "app/DriveCommandLock.h"
#include "platform/tasks/Task.h"
#include "support/EndedProcess.h"
#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TemporaryFolder;

class DriveCommandLock : public ::testing::Test {
 protected:
  platform::LockFile take(const std::string& command, std::chrono::milliseconds bound,
                          std::stop_token stop = {}) {
    app::AppContext context{out, err, stop, (folder / "config").string(), {}, false};
    return app::takeDriveLock(context, command, bound);
  }
  fs::path lockFile() const { return folder / "config" / "vabe-app.lock"; }
  // The holder as another process finds it.
  std::optional<platform::LockFileHolder> holder() const { return platform::LockFile(lockFile()).holder(); }

  TemporaryFolder folder;
  std::ostringstream out, err;
  const std::string self = " (pid " + std::to_string(::getpid()) + ")";
};

TEST_F(DriveCommandLock, AFreeLockIsTakenAtOnceAndNamesItsHolderWhileHeld) {
  testsupport::ScopedUmask loose(0);
  {
    const auto lock = take("drive on", 1min);
    EXPECT_TRUE(lock.locked());
    EXPECT_EQ(holder(), (platform::LockFileHolder{::getpid(), "drive on"}));
    EXPECT_EQ(testsupport::modeOf(lockFile()), 0600u);
    EXPECT_EQ(testsupport::modeOf(folder / "config"), 0700u);
  }
  EXPECT_EQ(holder(), std::nullopt);
  EXPECT_EQ(TemporaryFolder::read(lockFile()), "");
  EXPECT_EQ(err.str(), "");
}

TEST_F(DriveCommandLock, AWaiterNamesTheHolderAndGivesUpAtItsBound) {
  platform::LockFile other(lockFile());
  ASSERT_TRUE(other.tryLock("drive off"));
  try {
    take("drive on", 300ms);
    FAIL() << "taken while another holds it";
  } catch (const app::AppCommandBusy& busy) {
    EXPECT_EQ(busy.description(),
              "vabe-app drive off" + self + " has not ended after 1 second: try again once it has.");
  }
  EXPECT_EQ(err.str(),
            "vabe-app: drive on: waiting for vabe-app drive off" + self + " to end (Ctrl-C cancels)\u2026\n");
  EXPECT_EQ(holder(), (platform::LockFileHolder{::getpid(), "drive off"}));

  // Ctrl-C ends the wait at once.
  std::stop_source interrupt;
  interrupt.request_stop();
  EXPECT_THROW(take("drive reset", 10min, interrupt.get_token()), platform::CancellationError);
}

// A waiter comes back once its bound has passed, never sooner, and not long after. It
// waits on a task of its own, so that one that waits on past its bound is cancelled at
// a far limit rather than holding the test up.
TEST_F(DriveCommandLock, AWaiterWaitsOutItsBoundAndNoLonger) {
  using Clock = std::chrono::steady_clock;
  struct Outcome {
    bool busy;
    Clock::duration waited;
  };
  constexpr auto bound = 2s;
  // Far beyond what a machine loaded with sanitized builds adds to the bound.
  constexpr auto farLimit = bound + 60s;
  platform::LockFile other(lockFile());
  ASSERT_TRUE(other.tryLock("drive off"));

  platform::Task waiter([this, bound](std::stop_token stop) {
    const auto began = Clock::now();
    try {
      take("drive on", bound, stop);
      return Outcome{false, Clock::now() - began};
    } catch (const app::AppCommandBusy&) {
      return Outcome{true, Clock::now() - began};
    }
  });
  if (waiter.future().wait_for(farLimit) != std::future_status::ready) {
    waiter.cancel();
    EXPECT_THROW(waiter.value(), platform::CancellationError);
    FAIL() << "still waiting a minute after its bound of 2 seconds had passed";
  }
  const auto [busy, waited] = waiter.value();
  EXPECT_TRUE(busy) << "taken while another holds it";
  EXPECT_GE(waited, bound) << "gave up after " << std::chrono::duration<double>(waited).count() << " s";
}

TEST_F(DriveCommandLock, WhatAKilledHolderLeftHoldsNobodyUp) {
  const auto ended = testsupport::endedProcessIdentity();
  ASSERT_NE(ended, "");
  folder.write("config/vabe-app.lock", ended + "\tdrive off\n");
  EXPECT_TRUE(take("drive on", 300ms).locked());
  EXPECT_EQ(err.str(), "");

  // Its record is never taken for the holder's, even while the lock's new holder has not
  // written its own yet.
  platform::LockFile other(lockFile());
  ASSERT_TRUE(other.tryLock("drive reset"));
  folder.write("config/vabe-app.lock", ended + "\tdrive off\n");
  EXPECT_THROW(take("drive on", 1500ms), app::AppCommandBusy);
  EXPECT_EQ(err.str(), "vabe-app: drive on: waiting for another vabe-app command to end (Ctrl-C cancels)\u2026\n");
}

TEST_F(DriveCommandLock, ALockFileThatCannotBeUsedIsNamed) {
  fs::create_directories(lockFile());
  try {
    take("drive on", 1min);
    FAIL() << "a folder taken for the lock file";
  } catch (const app::AppFileError& error) {
    EXPECT_EQ(error.description(), "Vabe's lock file " + lockFile().string() +
                                       " cannot be read: Is a directory. Move it out of the way (it holds nothing "
                                       "Vabe needs), then try again.");
  }
}

}  // namespace
