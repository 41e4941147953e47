#include "VabeDrive/ProgressTask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>

#include "platform/tasks/Task.h"

using namespace VabeDrive;
using namespace std::chrono_literals;

namespace {

class ProgressTask : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(tasks.waitForAll(20s)); }
  platform::TaskGroup tasks;
};

TEST_F(ProgressTask, TotalsBelowTwoBecomeOne) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {1 << 20, 1 << 20}};
  for (const auto& [total, shown] : cases) {
    std::promise<void> ran;
    auto progress = perform(
        total, [&](const auto&, std::stop_token) { ran.set_value(); }, [](std::exception_ptr) {}, tasks);
    EXPECT_EQ(progress->totalUnitCount(), shown) << total;
    EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  }
}

TEST_F(ProgressTask, TheOperationGetsTheProgressAndItsFailureGoesToTheHandler) {
  std::promise<std::exception_ptr> failure;
  auto progress = perform(
      10,
      [](const std::shared_ptr<platform::Progress>& p, std::stop_token) {
        p->setCompletedUnitCount(7);
        throw std::runtime_error("upload refused");
      },
      [&](std::exception_ptr error) { failure.set_value(error); }, tasks);
  auto future = failure.get_future();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  EXPECT_THROW(std::rethrow_exception(future.get()), std::runtime_error);
  EXPECT_EQ(progress->completedUnitCount(), 7);
}

TEST_F(ProgressTask, CancellingTheProgressCancelsTheTask) {
  std::latch started(1);
  std::promise<std::exception_ptr> failure;
  auto progress = perform(
      1,
      [&](const auto&, std::stop_token stop) {
        started.count_down();
        platform::sleepFor(60s, stop);
      },
      [&](std::exception_ptr error) { failure.set_value(error); }, tasks);
  started.wait();
  progress->cancel();
  auto future = failure.get_future();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  EXPECT_THROW(std::rethrow_exception(future.get()), platform::CancellationError);
}

TEST_F(ProgressTask, WhatTheOperationTransfersCountsIntoItsProgress) {
  std::promise<void> ran;
  auto progress = perform(
      4096,
      [&](const auto&, std::stop_token) {
        platform::CurrentProgress::addTransferred(1024);
        ran.set_value();
      },
      [](std::exception_ptr) {}, tasks);
  ASSERT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(progress->completedUnitCount(), 1024);
}

}  // namespace
