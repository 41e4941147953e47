/*
 * Drives a window of limited size with requests whose endings the test controls. Its starter keeps
 * each completion callback and a progress object, so a test picks when, in which order and on
 * which thread a request ends. A finished request frees its place at once, while its result stays
 * in the window until it is taken. Completing, cancelling and draining with a time limit are each
 * followed to what the window then counts and hands over.
 */
#include "host/RequestWindow.h"

#include <gtest/gtest.h>

#include <thread>

// The host's window of item requests in flight, with requests that complete
// when the test says so.

namespace {

using Window = host::RequestWindow<int>;

// Completions are kept in starting order, so index 0 belongs to the first request started. The
// object must outlive its starters and progresses, whose lambdas capture this.
struct Requests {
  std::vector<Window::Completion> completions;
  std::vector<std::shared_ptr<platform::Progress>> progresses;
  int cancelled = 0;

  Window::Starter starter() {
    return [this](Window::Completion done) {
      completions.push_back(std::move(done));
      auto progress = platform::Progress::make(1);
      progress->setCancellationHandler([this] { ++cancelled; });
      progresses.push_back(progress);
      return progress;
    };
  }
};

TEST(RequestWindow, HoldsAFewRequestsAndHandsTheirResultsOverInTheOrderTheyCame) {
  Window window(2);
  Requests requests;
  window.start("a", requests.starter());
  EXPECT_FALSE(window.full());
  window.start("b", requests.starter());
  EXPECT_TRUE(window.full());
  // Nothing has completed and the limit is zero, so the wait reports false without blocking.
  EXPECT_FALSE(window.waitForResults({}, std::chrono::milliseconds(0)));

  requests.completions[1](2);
  requests.completions[1](20);  // a second call is dropped
  EXPECT_TRUE(window.waitForResults({}, std::chrono::seconds(30)));
  EXPECT_FALSE(window.full());
  std::thread later([&] { requests.completions[0](1); });
  later.join();
  // Results come in order of completion, not of starting: "b" ended first and precedes "a", though
  // "a" was started first.
  const auto results = window.takeFinished();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].label, "b");
  EXPECT_EQ(results[0].result, 2);
  EXPECT_EQ(results[1].label, "a");
  EXPECT_EQ(window.inFlight(), 0u);
  EXPECT_TRUE(window.waitForResults({}, std::chrono::milliseconds(0))) << "nothing in flight: no wait";
}

TEST(RequestWindow, ARequestMayCompleteBeforeItsStarterReturns) {
  Window window(1);
  window.start("at once", [](Window::Completion done) {
    done(7);
    return platform::Progress::make(1);
  });
  // The completion ran inside the starter, before the window had a progress to keep. The request
  // must still not count as in flight afterwards.
  EXPECT_EQ(window.inFlight(), 0u);
  EXPECT_EQ(window.takeFinished().at(0).result, 7);
}

TEST(RequestWindow, CancellingCancelsWhatIsInFlightAndWhatStartsLater) {
  Window window(3);
  Requests requests;
  window.start("a", requests.starter());
  window.start("b", requests.starter());
  requests.completions[0](1);
  window.cancelAll();
  EXPECT_EQ(requests.cancelled, 1) << "only the request still in flight";
  // The cancellation sticks to the window: "c" is cancelled as it starts, which takes the count
  // from 1 to 2.
  window.start("c", requests.starter());
  EXPECT_EQ(requests.cancelled, 2);

  std::stop_source interrupt;
  interrupt.request_stop();
  EXPECT_TRUE(window.waitForResults(interrupt.get_token(), std::chrono::seconds(30)))
      << "an interrupt ends the wait";
}

}  // namespace

namespace {

TEST(RequestWindow, DrainingGivesUpOnRequestsThatDoNotEndAndDropsTheirLaterResults) {
  Window window(4);
  Requests requests;
  window.start("ends", requests.starter());
  window.start("hangs", requests.starter());
  requests.completions[0](1);
  // Nothing waits on the one that does not end: the limit passes once.
  EXPECT_EQ(window.drain(std::chrono::milliseconds(0)), std::vector<std::string>{"hangs"});
  EXPECT_EQ(window.inFlight(), 0u);
  // The callback of the abandoned request can still be called, but its value 2 must not show up
  // beside the result of "ends".
  requests.completions[1](2);
  const auto results = window.takeFinished();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].label, "ends");
}

}  // namespace
