/*
 * Checks how callers that arrive during a run share its one result or failure, first for a gate
 * with a single operation and then for one that keeps a run for each key. Callers go on threads of
 * their own while the operation blocks on something the test controls. The test polls the gate's
 * caller count or the number of runs until everyone has arrived, and only then releases the
 * operation. That order is essential: a caller arriving after the release could start a run of its
 * own and upset the counts. The last test also passes stop tokens, to tell a caller that gives up
 * from a run that stops.
 */
#include "VabeKit/sync/DriveSyncGates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace VabeKit;
using namespace std::chrono_literals;

namespace {

// Polls until `condition` holds; fails the test after a minute.
template <class Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // The condition is tested before the clock, so one that already holds returns without sleeping.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// An operation that holds until released and counts its runs.
struct HeldOperation {
  std::promise<void> release;
  // A shared future lets several runs wait on one release, and once that is set, later runs pass
  // straight through. It takes its state from `release`, which therefore has to be declared first.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
};

}  // namespace

TEST(SingleFlight, CallersDuringARunShareItAndALaterCallerStartsAnother) {
  SingleFlight<int> gate;
  HeldOperation held;
  auto operation = [&](std::stop_token token) {
    EXPECT_FALSE(token.stop_requested());
    // The returned value is the number of the run, so it tells each caller's run apart: 1 for the
    // three that shared, 2 for the one that came later.
    int run = ++held.runs;
    held.released.wait();
    return run;
  };
  auto first = std::async(std::launch::async, [&] { return gate.run(operation); });
  // The caller that started the run is counted as waiting too, so the count is 1 here and 3 once
  // both others have joined.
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
  // A different operation gives its own value here, so the earlier exception is not kept for later
  // callers.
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
  // Neither operation has been released yet, so both having started proves that one key does not
  // wait for the other.
  ASSERT_TRUE(eventually([&] { return a.runs == 1 && b.runs == 1; }));
  // This caller brings an operation that would succeed. The exception it gets below can therefore
  // only come from the run it joined.
  auto secondA = std::async(std::launch::async, [&] { gate.run("file:a", operationOf(a, false)); });
  // The count covers all keys together: two callers for "file:a" and one for "file:b".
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

TEST(KeyedSingleFlight, ACancelledCallerStopsWaitingAndTheRunStopsOnlyOnceEveryCallerGaveUp) {
  KeyedSingleFlight gate;
  std::mutex mutex;
  // The wait that takes a stop token exists only on condition_variable_any; a stop request wakes
  // it without a notify.
  std::condition_variable_any changed;
  bool finish = false;
  std::vector<std::stop_token> runs;  // each run's own token, in the order the runs began
  const auto operation = [&](std::stop_token token) {
    std::unique_lock lock(mutex);
    // The token is recorded before the wait, which gives up the mutex while it blocks, so the test
    // can read the list during a run.
    runs.push_back(token);
    // Works until stopped (as a copy loop that tests for cancellation between
    // steps) or until the test lets it finish.
    if (!changed.wait(lock, token, [&] { return finish; })) throw std::runtime_error("stopped at its next step");
  };
  const auto runCount = [&] {
    std::lock_guard lock(mutex);
    return runs.size();
  };
  // A copied token shares its state with the source, so a run can still be asked about after it
  // has ended.
  const auto runStopped = [&](std::size_t index) {
    std::lock_guard lock(mutex);
    return runs.at(index).stop_requested();
  };

  std::stop_source first, second;
  auto callerA = std::async(std::launch::async, [&] { gate.run("dir:a/", operation, first.get_token()); });
  ASSERT_TRUE(eventually([&] { return runCount() == 1; }));
  auto callerB = std::async(std::launch::async, [&] { gate.run("dir:a/", operation, second.get_token()); });
  ASSERT_TRUE(eventually([&] { return gate.waitingCallers() == 2; }));

  // One caller gone: it stops waiting at once, and the run goes on for the other.
  first.request_stop();
  EXPECT_THROW(callerA.get(), platform::CancellationError) << "a cancelled caller is not left waiting";
  EXPECT_FALSE(runStopped(0));
  EXPECT_TRUE(gate.isRunning("dir:a/"));
  // The last one gone: the run stops at its next step, and that caller sees how it ended.
  second.request_stop();
  // The error is the operation's own and not a CancellationError: the last caller stays until the
  // run has really ended.
  EXPECT_THROW(callerB.get(), std::runtime_error);
  EXPECT_TRUE(runStopped(0));
  EXPECT_FALSE(gate.isRunning("dir:a/"));

  // A caller that gives no token holds its run to the end; one already cancelled lets it stop at once.
  std::stop_source cancelled;
  cancelled.request_stop();
  EXPECT_THROW(gate.run("dir:a/", operation, cancelled.get_token()), std::runtime_error);
  // A caller cancelled beforehand still begins a run, the second one, which records its token and
  // then stops at its wait.
  EXPECT_EQ(runCount(), 2u);
  EXPECT_TRUE(runStopped(1));
  auto held = std::async(std::launch::async, [&] { gate.run("dir:a/", operation); });
  ASSERT_TRUE(eventually([&] { return runCount() == 3; }));
  std::stop_source joining;
  auto joiner = std::async(std::launch::async, [&] { gate.run("dir:a/", operation, joining.get_token()); });
  ASSERT_TRUE(eventually([&] { return gate.waitingCallers() == 2; }));
  joining.request_stop();
  EXPECT_THROW(joiner.get(), platform::CancellationError);
  EXPECT_FALSE(runStopped(2));
  // A zero wait only polls: the timeout shows that the caller without a token is still inside its
  // run after the joiner left.
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
  {
    // The flag is set under the mutex so that the change cannot fall between the operation's test
    // of it and its going to sleep, where the notify would be lost.
    std::lock_guard lock(mutex);
    finish = true;
  }
  changed.notify_all();
  EXPECT_NO_THROW(held.get());
  EXPECT_EQ(runCount(), 3u);
}
