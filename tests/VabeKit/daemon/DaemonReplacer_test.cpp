#include "VabeKit/daemon/DaemonReplacer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace VabeKit {
namespace {

// One call's three steps, held by the test so that it decides when each one
// answers: a step that has been started and not yet answered is a suspension.
struct Steps {
  int mustGiveWayCalls = 0, currentPidCalls = 0, replaceCalls = 0;
  std::function<void(bool)> answerMustGiveWay;
  std::function<void(std::optional<std::int64_t>)> answerCurrentPid;
  std::function<void()> answerReplace;
  std::optional<bool> finished;

  void start(DaemonReplacer& replacer, std::int64_t pid) {
    replacer.replaceIfOlder(
        pid, [this](auto answer) { ++mustGiveWayCalls, answerMustGiveWay = std::move(answer); },
        [this](auto answer) { ++currentPidCalls, answerCurrentPid = std::move(answer); },
        [this](auto answer) { ++replaceCalls, answerReplace = std::move(answer); },
        [this](bool replaced) { finished = replaced; });
  }
  int stepsRun() const { return mustGiveWayCalls + currentPidCalls + replaceCalls; }
};

class DaemonReplacerTest : public testing::Test {
 protected:
  platform::QueuedMainExecutor main;
  DaemonReplacer replacer{main};

  // A whole call whose steps answer at once: gives what it finished with.
  std::optional<bool> call(std::int64_t pid, bool mustGiveWay, std::optional<std::int64_t> running, Steps* seen = nullptr) {
    Steps local;
    Steps& steps = seen ? *seen : local;
    replacer.replaceIfOlder(
        pid, [&](auto answer) { ++steps.mustGiveWayCalls, answer(mustGiveWay); },
        [&](auto answer) { ++steps.currentPidCalls, answer(running); },
        [&](auto answer) { ++steps.replaceCalls, answer(); }, [&](bool replaced) { steps.finished = replaced; });
    main.drain();
    return steps.finished;
  }
};

TEST_F(DaemonReplacerTest, ReplacesADaemonThatMustGiveWayAndIsStillRunning) {
  Steps steps;
  EXPECT_EQ(call(100, true, 100, &steps), true);
  EXPECT_EQ(steps.replaceCalls, 1);
  EXPECT_EQ(DaemonReplacer::limit, 3);
}

TEST_F(DaemonReplacerTest, EachStepRunsOnTheMainThreadAfterTheCallIsPosted) {
  Steps steps;
  steps.start(replacer, 7);
  EXPECT_EQ(steps.stepsRun(), 0);  // nothing happens before the main thread runs the call
  main.drain();
  ASSERT_EQ(steps.mustGiveWayCalls, 1);
  // An answer given on another thread is carried back to the main thread.
  std::thread([&] { steps.answerMustGiveWay(true); }).join();
  EXPECT_EQ(steps.currentPidCalls, 0);
  main.drain();
  ASSERT_EQ(steps.currentPidCalls, 1);
  std::thread([&] { steps.answerCurrentPid(7); }).join();
  main.drain();
  ASSERT_EQ(steps.replaceCalls, 1);
  std::thread([&] { steps.answerReplace(); }).join();
  EXPECT_FALSE(steps.finished);
  main.drain();
  EXPECT_EQ(steps.finished, true);
}

TEST_F(DaemonReplacerTest, ACallWhileAnotherIsSuspendedGetsFalseAtOnceAtEveryStep) {
  // Suspend the first call at each of its three steps in turn; a second call for
  // another process runs none of its steps and changes nothing.
  for (int suspendedAt = 0; suspendedAt < 3; ++suspendedAt) {
    platform::QueuedMainExecutor queue;
    DaemonReplacer fresh(queue);
    Steps first;
    first.start(fresh, 1);
    queue.drain();
    if (suspendedAt >= 1) first.answerMustGiveWay(true), queue.drain();
    if (suspendedAt >= 2) first.answerCurrentPid(1), queue.drain();
    Steps second;
    second.start(fresh, 2);
    queue.drain();
    EXPECT_EQ(second.finished, false) << suspendedAt;
    EXPECT_EQ(second.stepsRun(), 0) << suspendedAt;

    // Once the first ends, the second's process id is still free to be considered.
    if (suspendedAt == 0) first.answerMustGiveWay(false);
    if (suspendedAt == 1) first.answerCurrentPid(std::nullopt);
    if (suspendedAt == 2) first.answerReplace();
    queue.drain();
    EXPECT_EQ(first.finished, suspendedAt == 2);
    Steps again;
    again.start(fresh, 2);
    queue.drain();
    EXPECT_EQ(again.mustGiveWayCalls, 1) << suspendedAt;
  }
}

TEST_F(DaemonReplacerTest, AProcessIdIsConsideredOnceWhateverTheOutcome) {
  Steps kept;
  EXPECT_EQ(call(5, false, 5, &kept), false);  // need not give way
  EXPECT_EQ(kept.currentPidCalls, 0);
  Steps again;
  EXPECT_EQ(call(5, true, 5, &again), false);
  EXPECT_EQ(again.stepsRun(), 0);

  Steps gone;
  EXPECT_EQ(call(6, true, std::nullopt, &gone), false);  // had already gone
  EXPECT_EQ(gone.replaceCalls, 0);
  EXPECT_EQ(call(6, true, 6), false);

  // The daemon restarted in between: nothing is replaced, and the new process is
  // considered afresh.
  Steps restarted;
  EXPECT_EQ(call(8, true, 9, &restarted), false);
  EXPECT_EQ(restarted.replaceCalls, 0);
  EXPECT_EQ(call(9, true, 9), true);
}

TEST_F(DaemonReplacerTest, AtMostThreeReplacementsCountedWhenTheyStart) {
  // Two replacements done, a third started and not yet finished: the limit is reached.
  EXPECT_EQ(call(1, true, 1), true);
  EXPECT_EQ(call(2, true, 2), true);
  Steps third;
  third.start(replacer, 3);
  main.drain();
  third.answerMustGiveWay(true);
  main.drain();
  third.answerCurrentPid(3);
  main.drain();
  ASSERT_EQ(third.replaceCalls, 1);
  third.answerReplace();
  main.drain();
  EXPECT_EQ(third.finished, true);

  Steps fourth;
  EXPECT_EQ(call(4, true, 4, &fourth), false);
  EXPECT_EQ(fourth.stepsRun(), 0);
  // Refused at the limit, 4 was never taken in; the limit still holds for it.
  EXPECT_EQ(call(4, true, 4), false);
}

TEST_F(DaemonReplacerTest, LaterAnswersOfOneStepAreIgnored) {
  Steps steps;
  steps.start(replacer, 11);
  main.drain();
  auto answer = steps.answerMustGiveWay;
  answer(true);
  answer(false);
  main.drain();
  EXPECT_EQ(steps.currentPidCalls, 1);
  steps.answerCurrentPid(11);
  steps.answerCurrentPid(12);
  main.drain();
  EXPECT_EQ(steps.replaceCalls, 1);
  steps.answerReplace();
  steps.answerReplace();
  main.drain();
  EXPECT_EQ(steps.finished, true);
}

}  // namespace
}  // namespace VabeKit
