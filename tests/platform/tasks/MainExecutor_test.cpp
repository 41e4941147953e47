/*
 * Checks that jobs posted from any thread wait in a queue until the owner runs them, one at a time
 * or all together.
 */
#include "platform/tasks/MainExecutor.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace platform {
namespace {

TEST(QueuedMainExecutor, RunsPostedJobsInOrderOnlyWhenItsThreadRunsThem) {
  QueuedMainExecutor main;
  std::string ran;
  main.post([&] { ran += "a"; });
  std::thread([&] { main.post([&] { ran += "b"; }); }).join();
  EXPECT_EQ(ran, "");
  EXPECT_EQ(main.waiting(), 2u);
  EXPECT_TRUE(main.runOne());
  EXPECT_EQ(ran, "a");
  // A job may post more; drain runs them too.
  main.post([&] { main.post([&] { ran += "d"; }), ran += "c"; });
  // Two jobs wait here, "b" and the one that posts "d" and then adds "c"; with "d" itself that
  // makes three.
  EXPECT_EQ(main.drain(), 3u);
  EXPECT_EQ(ran, "abcd");
  EXPECT_FALSE(main.runOne());
}

}  // namespace
}  // namespace platform
