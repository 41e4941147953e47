#include "VabeKit/sync/DriveSyncGates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace VabeKit;
using namespace std::chrono_literals;

namespace {

// Polls until `condition` holds; fails the test after 10 s.
template <class Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// An operation that holds until released and counts its runs.
struct HeldOperation {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
};

}  // namespace

TEST(SingleFlight, CallersDuringARunShareItAndALaterCallerStartsAnother) {
  SingleFlight<int> gate;
  HeldOperation held;
  auto operation = [&](std::stop_token token) {
    EXPECT_FALSE(token.stop_requested());
    int run = ++held.runs;
    held.released.wait();
    return run;
  };
  auto first = std::async(std::launch::async, [&] { return gate.run(operation); });
  ASSERT_TRUE(eventually([&] { return gate.waitingCallers() == 1; }));
  auto second = std::async(std::launch::async, [&] { return gate.run(operation); });
  auto third = std::async(std::launch::async, [&] { return gate.run(operation); });
  ASSERT_TRUE(eventually([&] { return gate.waitingCallers() == 3; }));
  held.release.set_value();

  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second.get(), 1);
  EXPECT_EQ(third.get(), 1);
  EXPECT_FALSE(gate.isRunning());
  EXPECT_EQ(gate.run(operation), 2);
  EXPECT_EQ(held.runs.load(), 2);
}

TEST(SingleFlight, AFailureReachesEveryCallerAndFreesTheGate) {
  SingleFlight<int> gate;
  HeldOperation held;
  auto failing = [&](std::stop_token) -> int {
    ++held.runs;
    held.released.wait();
    throw std::runtime_error("listing failed");
  };
  auto first = std::async(std::launch::async, [&] { return gate.run(failing); });
  ASSERT_TRUE(eventually([&] { return gate.waitingCallers() == 1; }));
  auto second = std::async(std::launch::async, [&] { return gate.run(failing); });
  ASSERT_TRUE(eventually([&] { return gate.waitingCallers() == 2; }));
  held.release.set_value();

  EXPECT_THROW(first.get(), std::runtime_error);
  EXPECT_THROW(second.get(), std::runtime_error);
  EXPECT_EQ(held.runs.load(), 1);
  EXPECT_FALSE(gate.isRunning());
  EXPECT_EQ(gate.run([](std::stop_token) { return 7; }), 7);
}

TEST(KeyedSingleFlight, KeysRunApartAndASecondCallerOfAKeyJoinsItsFailure) {
  KeyedSingleFlight gate;
  HeldOperation a, b;
  auto operationOf = [](HeldOperation& held, bool fail) {
    return [&held, fail](std::stop_token) {
      ++held.runs;
      held.released.wait();
      if (fail) throw std::runtime_error("move refused");
    };
  };
  auto firstA = std::async(std::launch::async, [&] { gate.run("file:a", operationOf(a, true)); });
  auto firstB = std::async(std::launch::async, [&] { gate.run("file:b", operationOf(b, false)); });
  ASSERT_TRUE(eventually([&] { return a.runs == 1 && b.runs == 1; }));
  auto secondA = std::async(std::launch::async, [&] { gate.run("file:a", operationOf(a, false)); });
  ASSERT_TRUE(eventually([&] { return gate.waitingCallers() == 3; }));

  b.release.set_value();
  EXPECT_NO_THROW(firstB.get());
  EXPECT_FALSE(gate.isRunning("file:b"));
  EXPECT_TRUE(gate.isRunning("file:a"));

  a.release.set_value();
  EXPECT_THROW(firstA.get(), std::runtime_error);
  EXPECT_THROW(secondA.get(), std::runtime_error);
  EXPECT_EQ(a.runs.load(), 1);
  EXPECT_FALSE(gate.isRunning("file:a"));
}
