#include "VabeDrive/TaskSlot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>

using namespace std::chrono_literals;

namespace {

TEST(TaskSlot, AnotherStartKeepsTheEarlierTaskAndCancelReachesOnlyTheLatest) {
  VabeDrive::TaskSlot slot;
  platform::TaskGroup tasks;
  std::latch bothStarted(2);
  std::promise<bool> first, second;
  const auto waiter = [&](std::promise<bool>& outcome, std::chrono::milliseconds sleep) {
    return [&, sleep](std::stop_token stop) {
      bothStarted.count_down();
      try {
        platform::sleepFor(sleep, stop);
        outcome.set_value(false);
      } catch (const platform::CancellationError&) {
        outcome.set_value(true);
      }
    };
  };
  // The first ends by itself; the second only when the cancel reaches it, however late.
  slot.start(waiter(first, 300ms), tasks);
  slot.start(waiter(second, 120s), tasks);
  bothStarted.wait();
  slot.cancel();
  auto secondCancelled = second.get_future(), firstCancelled = first.get_future();
  ASSERT_EQ(secondCancelled.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(firstCancelled.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(secondCancelled.get());
  EXPECT_FALSE(firstCancelled.get());
  EXPECT_TRUE(tasks.waitForAll(20s));
}

TEST(TaskSlot, CancellingAnEmptySlotDoesNothing) {
  VabeDrive::TaskSlot slot;
  slot.cancel();
}

}  // namespace
