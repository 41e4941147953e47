#include "platform/posix/InterruptWatch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

bool waitForStop(const std::stop_token& token) {
  for (int i = 0; i < 200 && !token.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return token.stop_requested();
}

TEST(InterruptWatch, CtrlCBecomesAStopRequestAndTheProcessLives) {
  platform::InterruptWatch watch;
  EXPECT_FALSE(watch.token().stop_requested());
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  EXPECT_TRUE(waitForStop(watch.token()));
  EXPECT_EQ(watch.signal(), SIGINT);
  EXPECT_EQ(watch.exitStatus(), 130);
}

TEST(InterruptWatch, ASecondSignalStopsTheSecondTokenOnly) {
  platform::InterruptWatch watch;
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  ASSERT_TRUE(waitForStop(watch.token()));
  EXPECT_FALSE(watch.again().stop_requested());
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_TRUE(waitForStop(watch.again()));
  EXPECT_EQ(watch.signal(), SIGINT) << "the first signal gives the exit status";
}

TEST(InterruptWatch, SigtermToo) {
  platform::InterruptWatch watch;
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_TRUE(waitForStop(watch.token()));
  EXPECT_EQ(watch.signal(), SIGTERM);
}

TEST(InterruptWatch, WatchesEndedWithoutASignalLeaveTheNextOneWorking) {
  for (int i = 0; i < 20; ++i) {
    platform::InterruptWatch watch;
    EXPECT_FALSE(watch.token().stop_requested());
  }
  platform::InterruptWatch watch;
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  EXPECT_TRUE(waitForStop(watch.token()));
  EXPECT_EQ(watch.signal(), SIGINT);
}

TEST(InterruptWatch, EndingTheWatchRestoresTheSignalMask) {
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  { platform::InterruptWatch watch; }
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&before, SIGINT), sigismember(&after, SIGINT));
  EXPECT_EQ(sigismember(&before, SIGTERM), sigismember(&after, SIGTERM));
}

}  // namespace
