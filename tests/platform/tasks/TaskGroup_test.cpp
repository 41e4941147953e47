/*
 * Checks that a group waits for the tasks whose futures it was given, within a time limit. Tasks
 * run on their own threads and may add further futures while another thread is already waiting. A
 * wait that runs out leaves the group usable, so it can be repeated.
 */
#include "platform/tasks/TaskGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/tasks/Task.h"

using namespace std::chrono_literals;

namespace {

TEST(TaskGroup, WaitsForEveryTaskIncludingOnesStartedWhileWaiting) {
  platform::TaskGroup group;
  std::atomic<int> ended = 0;
  platform::Task<void> first([&](std::stop_token) {
    std::this_thread::sleep_for(50ms);
    platform::Task<void> second([&](std::stop_token) {
      std::this_thread::sleep_for(50ms);
      ++ended;
    });
    // The second future is added before the first task ends, so the group is never without a
    // pending task in between.
    group.add(second.future());
    ++ended;
  });
  group.add(first.future());
  EXPECT_TRUE(group.waitForAll(20s));
  EXPECT_EQ(ended.load(), 2);
}

TEST(TaskGroup, GivesUpAfterTheTimeout) {
  platform::TaskGroup group;
  platform::Task<void> slow([](std::stop_token stop) { platform::sleepFor(60s, stop); });
  group.add(slow.future());
  EXPECT_FALSE(group.waitForAll(20ms));
  slow.cancel();
  EXPECT_TRUE(group.waitForAll(20s));
  // An empty group has nothing to wait for and succeeds even with no time allowed.
  EXPECT_TRUE(platform::TaskGroup().waitForAll(0ms));
}

}  // namespace
