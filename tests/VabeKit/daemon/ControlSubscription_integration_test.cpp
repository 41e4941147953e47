/*
 * Runs real ControlClient subscriptions against a FakeDaemon and checks what reaches the handlers,
 * in which order and how often. Handlers run on the subscription's own thread, so a Recorder
 * collects events and closes under a mutex while the test thread waits for them. A typical test
 * subscribes, waits until the daemon counts the stream, pushes lines, and ends the stream from one
 * side. Handlers point into objects on the test's stack, which therefore have to outlive the last
 * callback; waiting for the close before the test ends sees to that.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include "VabeKit/daemon/ControlTesting.h"
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <set>
#include <thread>

#include "VabeKit/daemon/ControlClient.h"
#include "platform/system/Logger.h"
#include "support/FakeDaemon.h"

// Subscriptions against a fake vabed: events that come with the answer, events
// on command until the daemon ends the stream, closing from this side (also
// while events flood in), and callbacks that throw.

using namespace VabeKit;
using testsupport::FakeDaemon;
using testsupport::FakeDaemonReply;

namespace {

// Seconds allowed for the answer to the subscribe request, where a test does not choose its own.
constexpr double limit = 30;
constexpr auto patience = std::chrono::seconds(60);  // generous: only a hang ever waits this long

// What a subscription handed over, in order, from its own thread.
class Recorder {
 public:
  // The handler keeps a bare pointer to this object, so the recorder must outlive the
  // subscription's callbacks.
  ControlClient::EventHandler onEvent() {
    return [this](const ControlEvent& event) {
      std::lock_guard<std::mutex> guard(mutex_);
      // Noted at the moment of arrival, because the final event list and close count could not
      // show which came first.
      if (closes_ > 0) eventAfterClose_ = true;
      events_.push_back(event);
      // Linux thread names take at most 16 bytes with the terminator. Zeroed first, so a failed
      // call leaves an empty name.
      char name[16] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      threadName_ = name;
      changed_.notify_all();
    };
  }
  ControlClient::CloseHandler onClose() {
    return [this] {
      std::lock_guard<std::mutex> guard(mutex_);
      // A count and not a flag, so that a second close call would show.
      ++closes_;
      changed_.notify_all();
    };
  }
  // Waits for at least this many events, since more may arrive meanwhile. The condition is checked
  // before sleeping, so an event that came before the call is not missed. False means that the
  // wait ran out.
  bool waitForEvents(std::size_t count) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, patience, [&] { return events_.size() >= count; });
  }
  bool waitForClose() {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, patience, [&] { return closes_ > 0; });
  }
  // Returns a copy, which the test can read without the lock while events keep coming.
  std::vector<ControlEvent> events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  int closes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return closes_;
  }
  bool eventAfterClose() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return eventAfterClose_;
  }
  std::string threadName() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return threadName_;
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ControlEvent> events_;
  int closes_ = 0;
  bool eventAfterClose_ = false;
  std::string threadName_;
};

// The client is a temporary that is gone when this returns, so the subscription must work without
// it.
std::shared_ptr<ControlSubscription> subscribe(const FakeDaemon& daemon, Recorder& recorder) {
  return ControlClient(daemon.socketPath().string()).subscribe(limit, recorder.onEvent(), recorder.onClose());
}

const std::string cardLine =
    R"({"event":"approval","card":{"approvalId":"apr_1","tool":"github__create_issue","expiresAt":"2025-03-07T09:05:00Z"}})";

TEST(ControlSubscription, EventsThatCameWithTheAnswerAreDelivered) {
  FakeDaemon daemon;
  // Five lines travel with the answer, and the empty one and "garbage" must be skipped, which
  // leaves three events. If the client dropped what it had read beyond the answer line, they would
  // be lost.
  daemon.script("subscribe", FakeDaemonReply::subscribed({cardLine, R"({"event":"drive_changed","orgId":"o","seq":1})",
                                                          "", "garbage", R"({"event":"stopping"})"}));
  Recorder recorder;
  auto subscription = subscribe(daemon, recorder);
  ASSERT_TRUE(recorder.waitForEvents(3));
  const auto events = recorder.events();
  // The wait accepts more than three, so the exact count is checked here. "stopping" is the last
  // line sent, so nothing can follow it.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind(), ControlEvent::Kind::approval);
  EXPECT_EQ(events[0].card()->approvalId, "apr_1");
  EXPECT_EQ(events[1], ControlEvent::driveChanged({"o", 1}));
  EXPECT_EQ(events[2], ControlEvent::stopping());
  EXPECT_EQ(recorder.threadName(), "vabed-subscript");  // the kernel keeps 15 bytes
  // Subscribing sends exactly one request.
  EXPECT_EQ(daemon.requestLines(), std::vector<std::string>{"{\"op\":\"subscribe\"}\n"});
  subscription->close();
  subscription->waitUntilClosed();
}

TEST(ControlSubscription, EventsUntilTheDaemonEndsTheStreamThenOnCloseOnce) {
  FakeDaemon daemon;
  Recorder recorder;
  auto subscription = subscribe(daemon, recorder);
  // Without this wait, a push could come before the daemon has a stream to send it to.
  ASSERT_TRUE(daemon.waitForSubscribers(1));
  daemon.push(R"({"event":"approval_settled","settled":{"approvalId":"apr_1","status":"approved"}})");
  daemon.push("");
  daemon.push(R"({"event":"approval"})");  // no card: skipped
  // One event is split in the middle of its name, and the second write also carries a whole
  // further line. The reader must cut at newlines and not at the borders of its reads:
  // "drive_chan" and "ged" become one drive_changed event, then comes "later".
  daemon.pushBytes(R"({"event":"drive_chan)");
  daemon.pushBytes("ged\",\"orgId\":\"o\"}\n{\"event\":\"later\"}\n");
  ASSERT_TRUE(recorder.waitForEvents(3));
  // Skipped lines must not have ended the stream.
  EXPECT_FALSE(subscription->isClosed());
  daemon.endStreams();
  ASSERT_TRUE(recorder.waitForClose());
  subscription->waitUntilClosed();
  EXPECT_TRUE(subscription->isClosed());
  // A missing seq reads as empty and an unknown event name is kept as other, so a newer daemon
  // does not break the stream.
  EXPECT_EQ(recorder.events(), (std::vector<ControlEvent>{ControlEvent::approvalSettled({"apr_1", "approved"}),
                                                          ControlEvent::driveChanged({"o", std::nullopt}),
                                                          ControlEvent::other("later")}));
  // Closing after the end changes nothing.
  subscription->close();
  subscription->close();
  EXPECT_EQ(recorder.closes(), 1);
  EXPECT_EQ(subscription->failure(), std::nullopt);  // the daemon's own end
}

TEST(ControlSubscription, AnEventLineOver16MiBEndsTheSubscription) {
  FakeDaemon daemon;
  Recorder recorder;
  auto subscription = subscribe(daemon, recorder);
  ASSERT_TRUE(daemon.waitForSubscribers(1));
  daemon.push(R"({"event":"stopping"})");
  // The reader gives up once the line outgrows the limit; the rest never arrives.
  daemon.pushBytes(std::string(ControlClient::maximumLineLength + 1, 'x'));
  ASSERT_TRUE(recorder.waitForClose());
  subscription->waitUntilClosed();
  // The event before the oversized line is still delivered, and the unfinished line produces none.
  EXPECT_EQ(recorder.events(), std::vector<ControlEvent>{ControlEvent::stopping()});
  EXPECT_EQ(recorder.closes(), 1);
  // Not an end of stream: the subscription says what ended it.
  EXPECT_EQ(subscription->failure(), ControlError::lineTooLong());
  EXPECT_EQ(ControlError::lineTooLong().description(), "control socket: a line longer than 16 MiB arrived");
  // Giving up must also close the connection, which the daemon sees as a lost subscriber.
  EXPECT_TRUE(daemon.waitUntilNoSubscribers());
}

// The time limit covers the subscribe answer only: a quiet stream stays open past it.
TEST(ControlSubscription, AQuietStreamOutlivesTheAnswerLimit) {
  FakeDaemon daemon;
  Recorder recorder;
  constexpr double answerLimit = 0.5;
  auto subscription =
      ControlClient(daemon.socketPath().string()).subscribe(answerLimit, recorder.onEvent(), recorder.onClose());
  ASSERT_TRUE(daemon.waitForSubscribers(1));
  // Four times the limit, two seconds of silence. If the answer's time limit still applied to the
  // stream, it would have ended by now.
  std::this_thread::sleep_for(std::chrono::duration<double>(answerLimit * 4));
  daemon.push(R"({"event":"stopping"})");
  ASSERT_TRUE(recorder.waitForEvents(1));
  EXPECT_EQ(recorder.events(), std::vector<ControlEvent>{ControlEvent::stopping()});
  EXPECT_EQ(recorder.closes(), 0);
  subscription->close();
  subscription->waitUntilClosed();
  EXPECT_EQ(recorder.closes(), 1);
}

TEST(ControlSubscription, ClosingFromThisSideEndsItOnce) {
  FakeDaemon daemon;
  Recorder recorder;
  auto subscription = subscribe(daemon, recorder);
  ASSERT_TRUE(daemon.waitForSubscribers(1));
  subscription->close();
  subscription->close();
  // The checks below rely on this returning only after the close handler has run.
  subscription->waitUntilClosed();
  EXPECT_TRUE(daemon.waitUntilNoSubscribers());
  EXPECT_EQ(recorder.closes(), 1);
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_EQ(subscription->failure(), std::nullopt);  // the app's own end
}

TEST(ControlSubscription, ReleasingTheHandleKeepsItOpen) {
  FakeDaemon daemon;
  Recorder recorder;
  // The returned handle is dropped at the end of this statement, yet the event and the close must
  // still arrive. With no handle left to wait on, the test waits through the recorder.
  std::weak_ptr<ControlSubscription> weak = subscribe(daemon, recorder);
  ASSERT_TRUE(daemon.waitForSubscribers(1));
  daemon.push(R"({"event":"stopping"})");
  ASSERT_TRUE(recorder.waitForEvents(1));
  daemon.endStreams();
  ASSERT_TRUE(recorder.waitForClose());
  EXPECT_EQ(recorder.closes(), 1);
}

TEST(ControlSubscription, CloseRacingAFloodOfEvents) {
  FakeDaemon daemon;
  for (int round = 0; round < 20; ++round) {
    Recorder recorder;
    auto subscription = subscribe(daemon, recorder);
    ASSERT_TRUE(daemon.waitForSubscribers(1));
    daemon.startFlood(R"({"event":"drive_changed","orgId":"o","seq":7})");
    // Waits for 1 event in the first round and 191 in the last, so the close strikes at different
    // points of the flood.
    ASSERT_TRUE(recorder.waitForEvents(static_cast<std::size_t>(1 + round * 10)));
    // Two closers at once, and the reader still taking lines.
    std::thread other([&] { subscription->close(); });
    subscription->close();
    // Joined before the next ASSERT, because leaving the function with a thread still joinable
    // would terminate the program.
    other.join();
    subscription->waitUntilClosed();
    // The daemon is shared by all rounds. A stream left over from this one could satisfy the next
    // round's waitForSubscribers(1) too early.
    ASSERT_TRUE(daemon.waitUntilNoSubscribers());
    daemon.stopFlood();
    EXPECT_EQ(recorder.closes(), 1);
    EXPECT_FALSE(recorder.eventAfterClose());
  }
}

TEST(ControlSubscription, ClosingFromInsideAnEvent) {
  FakeDaemon daemon;
  Recorder recorder;
  std::shared_ptr<ControlSubscription> subscription;
  std::mutex handle;
  auto record = recorder.onEvent();
  // Held until the assignment below is complete. An event may arrive on the subscription's thread
  // before subscribe() has returned here; its handler then waits for this mutex and does not read
  // a half-assigned pointer.
  std::unique_lock<std::mutex> assigning(handle);
  subscription = ControlClient(daemon.socketPath().string())
                     .subscribe(
                         limit,
                         [&](const ControlEvent& event) {
                           record(event);
                           std::lock_guard<std::mutex> guard(handle);
                           // Runs on the subscription's own thread, so close() must not wait for
                           // that thread to finish. Further events may call it again, which has to
                           // be harmless.
                           if (subscription) subscription->close();
                         },
                         recorder.onClose());
  assigning.unlock();
  ASSERT_TRUE(daemon.waitForSubscribers(1));
  daemon.startFlood(R"({"event":"x"})");
  ASSERT_TRUE(recorder.waitForClose());
  daemon.stopFlood();
  subscription->waitUntilClosed();
  EXPECT_EQ(recorder.closes(), 1);
  // How many events arrive before the close takes effect depends on timing, so only the first is
  // certain.
  EXPECT_GE(recorder.events().size(), 1u);
}

TEST(ControlSubscription, ACallbackThatThrowsIsLoggedAndTheStreamGoesOn) {
  // Guards the messages, since the sink is called from the subscription's thread.
  std::mutex logged;
  std::vector<std::string> messages;
  platform::Logger::setSink([&](const platform::LogRecord& record) {
    std::lock_guard<std::mutex> guard(logged);
    messages.push_back(record.message);
  });
  FakeDaemon daemon;
  Recorder recorder;
  auto record = recorder.onEvent();
  auto closed = recorder.onClose();
  auto subscription = ControlClient(daemon.socketPath().string())
                          .subscribe(
                              limit,
                              [&](const ControlEvent& event) {
                                record(event);
                                // Recorded before throwing, so the event still counts. "first" is
                                // an unknown name and throws; "stopping" does not, and its arrival
                                // proves that the stream went on.
                                if (event.kind() == ControlEvent::Kind::other) throw std::runtime_error("app bug");
                              },
                              [&] {
                                closed();
                                // Throws an int, which a handler for std::exception would not
                                // catch; it must not escape the thread either.
                                throw 7;
                              });
  ASSERT_TRUE(daemon.waitForSubscribers(1));
  daemon.push(R"({"event":"first"})");
  daemon.push(R"({"event":"stopping"})");
  ASSERT_TRUE(recorder.waitForEvents(2));
  daemon.endStreams();
  subscription->waitUntilClosed();
  // The sink refers to local variables, so it is removed before they go away and before the
  // messages are read without the lock.
  platform::Logger::setSink({});
  EXPECT_EQ(recorder.closes(), 1);
  EXPECT_EQ(recorder.events().size(), 2u);
  // Comparing the whole list also proves that each throw was logged once and nothing else was.
  EXPECT_EQ(messages, (std::vector<std::string>{"a subscription's event handler threw: app bug",
                                                "a subscription's close handler threw something that is not an exception"}));
}

TEST(ControlSubscription, AFailedSubscribeCallsNothing) {
  FakeDaemon daemon;
  Recorder recorder;
  const ControlClient client(daemon.socketPath().string());
  struct Case {
    FakeDaemonReply reply;
    ControlError error;
  };
  // Each reply fails in another way: a refusal, a closed connection, a result without its key, and
  // silence. The error has to come out of subscribe() itself.
  for (const Case& c : std::vector<Case>{
           {FakeDaemonReply::refusal("too many subscribers"), ControlError::refused("too many subscribers")},
           {FakeDaemonReply::closeWithoutAnswer(), ControlError::malformed("no answer")},
           {FakeDaemonReply::result(nlohmann::json::object()), ControlError::malformed("the key \"subscribed\" is missing")},
           {FakeDaemonReply::hang(), ControlError::timedOut()},
       }) {
    daemon.script("subscribe", c.reply);
    try {
      // The short limit is what the hanging reply costs; the other replies must arrive within it.
      client.subscribe(0.3, recorder.onEvent(), recorder.onClose());
      ADD_FAILURE() << "subscribed";
    } catch (const ControlError& error) {
      EXPECT_EQ(error, c.error);
    }
  }
  testsupport::FakeDaemon::makeStaleSocket(daemon.socketPath().parent_path() / "stale.sock");
  EXPECT_THROW(ControlClient((daemon.socketPath().parent_path() / "stale.sock").string())
                   .subscribe(limit, recorder.onEvent(), recorder.onClose()),
               ControlError);
  // Any answer that reads is accepted, also "subscribed" false.
  daemon.script("subscribe", FakeDaemonReply{{"{\"ok\":true,\"result\":{\"subscribed\":false}}\n"}, {},
                                             FakeDaemonReply::Then::subscribe});
  auto subscription = client.subscribe(limit, recorder.onEvent(), recorder.onClose());
  subscription->close();
  subscription->waitUntilClosed();
  EXPECT_TRUE(recorder.events().empty());
  // The recorder was also given to every failed attempt above, so a count of one shows that none
  // of them called the close handler.
  EXPECT_EQ(recorder.closes(), 1);
}

// Lists this process's open descriptors through /proc, so it needs Linux.
std::set<int> openDescriptors() {
  std::set<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    fds.insert(std::stoi(entry.path().filename().string()));
  }
  // Without the listing's own descriptor, closed by now.
  std::erase_if(fds, [](int fd) { return ::fcntl(fd, F_GETFD) < 0; });
  return fds;
}

TEST(ControlSubscription, EveryDescriptorIsCloseOnExec) {
  FakeDaemon daemon;
  Recorder recorder;
  // Taken after the daemon has started, so descriptors it already holds are left out of the check.
  const std::set<int> before = openDescriptors();
  auto subscription = subscribe(daemon, recorder);
  ASSERT_TRUE(daemon.waitForSubscribers(1));
  int checked = 0;
  for (int fd : openDescriptors()) {
    if (before.count(fd)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    // Without this flag a program started by exec would inherit the socket and could hold the
    // connection open after both sides had closed it.
    EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
    ++checked;
  }
  EXPECT_GE(checked, 2);  // the subscription's socket and the daemon's end of it
  subscription->close();
  subscription->waitUntilClosed();
}

}  // namespace
