/*
 * Checks that turns are handed out per item: a second taker of the same id waits, while another id
 * gets its turn at once. The test thread holds the first turn and a task tries to take the next,
 * so waiting shows up as a future that times out.
 */
#include "VabeKit/sync/DriveItemTurns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace VabeKit {
namespace {

using namespace std::chrono_literals;

TEST(DriveItemTurns, ASecondTurnForOneItemWaitsForTheFirst) {
  DriveItemTurns turns;
  // Held in an optional so that reset() can end the turn in the middle of the test.
  std::optional<DriveItemTurns::Turn> first(turns.take("file:a", {}));
  auto other = turns.take("file:b", {});  // another item does not wait

  std::atomic<bool> entered{false};
  auto second = std::async(std::launch::async, [&] {
    auto turn = turns.take("file:a", {});
    entered = true;
  });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(entered);
  first.reset();
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  second.get();
  EXPECT_TRUE(entered);
  EXPECT_FALSE(turns.isBusy("file:a"));
}

TEST(DriveItemTurns, ACancelledWaiterGivesUp) {
  DriveItemTurns turns;
  auto first = turns.take("file:a", {});
  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { auto turn = turns.take("file:a", stop.get_token()); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
  // get() rethrows here what take() threw inside the task.
  EXPECT_THROW(waiter.get(), platform::CancellationError);
  EXPECT_TRUE(turns.isBusy("file:a"));  // the first turn is untouched
}

}  // namespace
}  // namespace VabeKit
