/*
 * Exercises a progress object's counts, its cancellation handler, and the per-thread progress that
 * transfers are added to. Cancelling and setting a handler may come in either order, and from
 * several threads at once, yet the handler must run once. Transfers name no progress: they go to
 * the one made current by the innermost living scope on the calling thread.
 */
#include "platform/tasks/Progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::Progress;

namespace {

TEST(Progress, CountsAreKeptAsGivenAndMayRunPastTheTotal) {
  auto progress = Progress::make(1);
  EXPECT_EQ(progress->totalUnitCount(), 1);
  EXPECT_FALSE(progress->isFinished());
  progress->setCompletedUnitCount(4096);
  // The count is not cut down to the total of 1, so raising the total to 8192 below gives 4096 /
  // 8192 = 0.5 and makes the progress unfinished again.
  EXPECT_EQ(progress->completedUnitCount(), 4096);
  EXPECT_TRUE(progress->isFinished());
  progress->setTotalUnitCount(8192);
  EXPECT_DOUBLE_EQ(progress->fractionCompleted(), 0.5);
  EXPECT_FALSE(progress->isFinished());
  // A total of zero gives the fraction 0, not a division by zero.
  EXPECT_DOUBLE_EQ(Progress(0).fractionCompleted(), 0);
}

TEST(Progress, CancellingRunsTheHandlerOnceAndLaterCancelsDoNothing) {
  auto progress = Progress::make(1);
  int runs = 0;
  progress->setCancellationHandler([&] { ++runs; });
  EXPECT_FALSE(progress->isCancelled());
  progress->cancel();
  progress->cancel();
  EXPECT_TRUE(progress->isCancelled());
  EXPECT_EQ(runs, 1);
}

TEST(Progress, AHandlerSetAfterCancellationRunsAtOnce) {
  // Work that starts after the system already gave up must still learn of it.
  auto progress = Progress::make(1);
  progress->cancel();
  int runs = 0;
  progress->setCancellationHandler([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST(Progress, AHandlerMayTouchItsProgress) {
  auto progress = Progress::make(10);
  // The handler reads and changes the very progress that is calling it, and even replaces itself.
  // If cancel() held a non-recursive lock while running it, this test would hang.
  progress->setCancellationHandler([&] {
    progress->setCompletedUnitCount(progress->totalUnitCount());
    progress->setCancellationHandler([] {});
  });
  progress->cancel();
  EXPECT_EQ(progress->completedUnitCount(), 10);
}

TEST(Progress, ConcurrentCancelsRunTheHandlerExactlyOnce) {
  auto progress = Progress::make(1);
  std::atomic<int> runs = 0;
  progress->setCancellationHandler([&] { ++runs; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      progress->setCompletedUnitCount(i);
      progress->cancel();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(runs.load(), 1);
}

TEST(Progress, TransfersCountIntoTheProgressCurrentOnTheirThreadOnly) {
  auto outer = Progress::make(100);
  auto inner = Progress::make(100);
  platform::CurrentProgress::addTransferred(5);  // none current: counted nowhere
  {
    const platform::CurrentProgress current(outer);
    platform::CurrentProgress::addTransferred(10);
    {
      const platform::CurrentProgress nested(inner);
      platform::CurrentProgress::addTransferred(3);
      // Another thread has a current progress of its own: none here.
      std::thread([] { platform::CurrentProgress::addTransferred(1000); }).join();
    }
    // The inner scope has ended, so outer is current again: 10 - 4 = 6. The 3 went to inner alone,
    // and the 7 added after both scopes reaches neither.
    platform::CurrentProgress::addTransferred(-4);  // taken back, as after a rewind
  }
  platform::CurrentProgress::addTransferred(7);
  EXPECT_EQ(outer->completedUnitCount(), 6);
  EXPECT_EQ(inner->completedUnitCount(), 3);
}

}  // namespace
