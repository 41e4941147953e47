/*
 * Covers running an operation on its own thread, handing its outcome to waiters, cancelling it,
 * and turning callbacks into results. A task passes its operation a stop token, and cancelling
 * works only through that token, which the operation has to check or sleep on. Waiters read the
 * outcome through shared futures and have no hold on the run. A continuation is the counterpart
 * for code that reports back later: whoever resumes it first settles the outcome.
 */
#include "platform/tasks/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::CancellationError;
using platform::Continuation;
using platform::Task;

TEST(Task, GivesTheValueOrRethrowsTheError) {
  Task answer([](std::stop_token) { return 42; });
  EXPECT_EQ(answer.value(), 42);
  EXPECT_EQ(answer.value(), 42);  // the outcome stays

  Task failing([](std::stop_token) -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.value(), std::runtime_error);

  std::atomic<bool> ran{false};
  Task<void> done([&](std::stop_token) { ran = true; });
  done.value();
  EXPECT_TRUE(ran);
}

TEST(Task, RunsOnAThreadOfItsOwn) {
  const auto caller = std::this_thread::get_id();
  Task where([](std::stop_token) { return std::this_thread::get_id(); });
  EXPECT_NE(where.value(), caller);
}

TEST(Task, CancelStopsTheOperationThroughItsToken) {
  // The latch makes sure the operation is already running when it is cancelled, so the test covers
  // stopping a sleep and not a task cancelled before its start.
  std::latch started(1);
  Task<void> sleeper([&](std::stop_token token) {
    started.count_down();
    platform::sleepFor(30s, token);
  });
  started.wait();
  EXPECT_FALSE(sleeper.isCancelled());
  sleeper.cancel();
  EXPECT_TRUE(sleeper.isCancelled());
  EXPECT_THROW(sleeper.value(), CancellationError);
}

TEST(Task, WaitersShareOneRunAndCannotCancelIt) {
  std::atomic<int> runs{0};
  // Holds the operation back until the waiters have been asked to stop; its token check then comes
  // late enough to notice had any of those requests reached the run.
  std::latch release(1);
  Task shared([&](std::stop_token token) {
    ++runs;
    release.wait();
    platform::checkCancellation(token);  // would throw if a waiter had cancelled the run
    return std::string("done");
  });
  std::vector<std::jthread> waiters;
  std::atomic<int> seen{0};
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([future = shared.future(), &seen](std::stop_token) {
      if (future.get() == "done") ++seen;
    });
  for (auto& waiter : waiters) waiter.request_stop();  // waiters giving up stop nothing
  release.count_down();
  // Clearing joins the waiter threads, so seen is final when it is read. It has to follow the
  // release: before it, the waiters would still be blocked on the outcome and the join would never
  // return.
  waiters.clear();
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(runs, 1);
}

TEST(Task, TheOperationIsGoneBeforeTheOutcomeIsReady) {
  auto witness = std::make_shared<int>(0);
  std::weak_ptr<int> watch = witness;
  // The move leaves the operation's capture as the only owner, so watch expires exactly when the
  // operation is destroyed. Were that to happen after the outcome was published, value() could
  // return while captured objects were still alive.
  Task<void> holder([witness = std::move(witness)](std::stop_token) { ++*witness; });
  holder.value();
  EXPECT_TRUE(watch.expired());
}

TEST(Task, TheWaiterSeesWhatTheOperationWrote) {
  // Plain memory, no atomics: only the hand-over of the outcome orders the write
  // before the read, and a race checker must see that it does.
  std::vector<int> written;
  Task<void> writer([&](std::stop_token) { written.assign(1000, 7); });
  writer.value();
  EXPECT_EQ(written.size(), 1000u);

  std::string text;
  // The same ordering must hold when the operation ends by throwing.
  Task failing([&](std::stop_token) -> int {
    text = "written before the failure";
    throw std::runtime_error("boom");
  });
  EXPECT_THROW(failing.value(), std::runtime_error);
  EXPECT_EQ(text, "written before the failure");
}

TEST(Cancellation, CheckAndSleep) {
  auto source = std::make_unique<std::stop_source>();
  EXPECT_NO_THROW(platform::checkCancellation(source->get_token()));
  EXPECT_NO_THROW(platform::sleepFor(1ms, source->get_token()));
  source->request_stop();
  EXPECT_THROW(platform::checkCancellation(source->get_token()), CancellationError);
  // The stop was requested before the sleep began, so this throws without waiting out the 30
  // seconds.
  EXPECT_THROW(platform::sleepFor(30s, source->get_token()), CancellationError);
  EXPECT_STREQ(CancellationError().what(), "cancelled");
}

TEST(Continuation, TheFirstResumeWins) {
  Continuation<int> continuation;
  auto outcome = continuation.future();
  // The callback resumes through a copy, and copies share one outcome. Joining first guarantees
  // that 7 arrives before the two late attempts, which report false and change nothing.
  std::jthread callback([continuation] { continuation.resumeReturning(7); });
  callback.join();
  EXPECT_FALSE(continuation.resumeReturning(8));
  EXPECT_FALSE(continuation.resumeThrowing(std::runtime_error("late")));
  EXPECT_EQ(outcome.get(), 7);
}

TEST(Continuation, ResumesWithAnErrorOrBreaksWhenDropped) {
  EXPECT_THROW(platform::withContinuation<int>([](Continuation<int> c) { c.resumeThrowing(CancellationError()); }),
               CancellationError);
  // The continuation is dropped without being resumed, so the wait ends with a broken promise
  // error instead of blocking forever.
  EXPECT_THROW(platform::withContinuation<void>([](Continuation<void>) {}), std::future_error);
  EXPECT_NO_THROW(platform::withContinuation<void>([](Continuation<void> c) {
    // The thread's own copy keeps the continuation alive after the callback has returned, so a
    // late resume still counts.
    std::thread([c] { c.resume(); }).detach();
  }));
}
