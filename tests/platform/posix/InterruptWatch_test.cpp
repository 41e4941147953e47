/*
 * Checks that SIGINT and SIGTERM become stop requests while a watch lives. Each test sends real
 * signals to its own process and waits for the watch to pass them on: the first stops token(), a
 * second stops again(), and signal() keeps telling the first. The fixture sets how both signals
 * are handled before a watch is made and puts the old handling back after the test.
 */
#include "platform/posix/InterruptWatch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Ctrl-C and SIGTERM handled by default while a test runs, then as before: the test
// means the same however this process was started (a background job ignores Ctrl-C).
class InterruptWatchTest : public ::testing::Test {
 protected:
  InterruptWatchTest() {
    for (const int signal : {SIGINT, SIGTERM}) {
      struct sigaction byDefault {};
      byDefault.sa_handler = SIG_DFL;
      // Sets the default and saves what was there in one call: slot 0 for SIGINT, slot 1 for
      // SIGTERM, as the destructor expects.
      sigaction(signal, &byDefault, &before_[signal == SIGINT ? 0 : 1]);
    }
  }
  // Runs after the test's body, and so after its watch has ended.
  ~InterruptWatchTest() override {
    sigaction(SIGINT, &before_[0], nullptr);
    sigaction(SIGTERM, &before_[1], nullptr);
  }

 private:
  struct sigaction before_[2] {};
};

// The stop may come a little after kill returns, so this looks every 10 milliseconds, up to 200
// times or about two seconds, and then tells how it stands.
bool waitForStop(const std::stop_token& token) {
  for (int i = 0; i < 200 && !token.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return token.stop_requested();
}

TEST_F(InterruptWatchTest, CtrlCBecomesAStopRequestAndTheProcessLives) {
  platform::InterruptWatch watch;
  EXPECT_FALSE(watch.token().stop_requested());
  // With the default handling in place, a SIGINT the watch missed would end the whole test
  // process.
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  EXPECT_TRUE(waitForStop(watch.token()));
  EXPECT_EQ(watch.signal(), SIGINT);
  // The shell's convention of 128 plus the signal's number: SIGINT is 2, hence 130.
  EXPECT_EQ(watch.exitStatus(), 130);
}

TEST_F(InterruptWatchTest, ASecondSignalStopsTheSecondTokenOnly) {
  platform::InterruptWatch watch;
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  // The second signal is sent only once the first has been taken, so which one came first is
  // certain.
  ASSERT_TRUE(waitForStop(watch.token()));
  EXPECT_FALSE(watch.again().stop_requested());
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_TRUE(waitForStop(watch.again()));
  EXPECT_EQ(watch.signal(), SIGINT) << "the first signal gives the exit status";
}

TEST_F(InterruptWatchTest, SigtermToo) {
  platform::InterruptWatch watch;
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_TRUE(waitForStop(watch.token()));
  EXPECT_EQ(watch.signal(), SIGTERM);
}

TEST_F(InterruptWatchTest, WatchesEndedWithoutASignalLeaveTheNextOneWorking) {
  // Each watch ends without having seen a signal; one that left something behind would disturb
  // those after it.
  for (int i = 0; i < 20; ++i) {
    platform::InterruptWatch watch;
    EXPECT_FALSE(watch.token().stop_requested());
  }
  platform::InterruptWatch watch;
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  EXPECT_TRUE(waitForStop(watch.token()));
  EXPECT_EQ(watch.signal(), SIGINT);
}

TEST_F(InterruptWatchTest, ACtrlCTheProcessWasStartedIgnoringStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // Set before the watch is made, as it would be in a process started with Ctrl-C ignored.
  ASSERT_EQ(sigaction(SIGINT, &ignore, nullptr), 0);
  {
    platform::InterruptWatch watch;
    // Were Ctrl-C taken, it would be the signal the watch tells: it comes first, and a
    // pending SIGINT is read before a SIGTERM.
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_TRUE(waitForStop(watch.token()));
    EXPECT_EQ(watch.signal(), SIGTERM);
  }
  EXPECT_TRUE(platform::startedIgnoring(SIGINT));
  EXPECT_FALSE(platform::startedIgnoring(SIGTERM));
}

TEST_F(InterruptWatchTest, EndingTheWatchRestoresTheSignalMask) {
  sigset_t before, after;
  // With a null set the call changes nothing and only reads this thread's mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  { platform::InterruptWatch watch; }
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&before, SIGINT), sigismember(&after, SIGINT));
  EXPECT_EQ(sigismember(&before, SIGTERM), sigismember(&after, SIGTERM));
}

}  // namespace
