/*
 * Follows one approval from a fake daemon's push to a fake service's reply. ControlClient hands
 * the pushed event to a callback, ApprovalNotification turns the card into texts and user info,
 * and answer() rebuilds the card from that user info before posting a decision. The callback and
 * the test body share the card slot under a mutex until the subscription has closed. The answers
 * then run in order against one service that remembers approvals, so later outcomes depend on
 * earlier ones.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "VabeKit/daemon/ApprovalsDecision.h"
#include "VabeKit/daemon/ControlClient.h"
#include "VabeKit/service/GraphURLSessionSend.h"
#include "support/FakeDaemon.h"
#include "support/FakeService.h"
#include "support/FakeServiceApprovals.h"

// An approval card from the daemon's event stream, shown as a notification,
// and the user's answer sent to the service's GraphQL over libcurl and read
// back as an outcome.

using namespace VabeKit;
using testsupport::FakeDaemon;

namespace {

// What the host does when the user picks `action` on the notification holding `userInfo`.
DecideOutcome answer(const testsupport::FakeService& service, const std::map<std::string, std::string>& userInfo,
                     std::string_view action, const std::string& token) {
  const auto card = ApprovalNotification::cardFromUserInfo(userInfo);
  const auto decision = ApprovalNotification::decisionForAction(action);
  // Both lookups report failure as an empty optional, so an unreadable card or an action that is
  // neither approve nor deny ends here, before a request is built.
  if (!card || !decision) throw std::runtime_error("not an approval notification");
  const auto request = DecideRequest::make(*card, *decision, service.origin(), token, "vabe-test/1");
  const ServiceAnswer reply = URLSessionSend()(request, {});
  return DecideOutcome::parse(*decision, reply.status, reply.body);
}

TEST(Approvals, ACardFromTheDaemonIsDecidedAtTheService) {
  testsupport::FakeService service;
  testsupport::FakeApprovals approvals(service);
  approvals.add("apr_7");
  FakeDaemon daemon;

  // These three are declared before the subscription because its callback refers to them. Locals
  // are destroyed in reverse order, so an early return from an ASSERT drops the subscription
  // first.
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<ApprovalCard> card;
  auto subscription = ControlClient(daemon.socketPath().string())
                          .subscribe(
                              30,
                              [&](const ControlEvent& event) {
                                std::lock_guard<std::mutex> guard(mutex);
                                // An event without a card leaves the slot alone but still
                                // notifies, which is why the wait below tests the slot and not the
                                // wakeup.
                                if (event.card()) card = *event.card();
                                arrived.notify_all();
                              },
                              {});
  // The push has to wait for the subscriber, as subscribing and pushing run on different sides of
  // the socket.
  ASSERT_TRUE(daemon.waitForSubscribers(1));
  daemon.push(R"({"event":"approval","card":{"approvalId":"apr_7","tool":"device__studio_mac__shell_exec",)"
              R"("summary":"make install","space":{"id":"sp","kind":"team","name":"Ops"},)"
              R"("expiresAt":"2099-01-01T00:00:00Z"}})");
  {
    std::unique_lock<std::mutex> guard(mutex);
    // The predicate also covers a card that came before the wait began. The 60 seconds bound a
    // failing run and do not slow a passing one.
    ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(60), [&] { return card.has_value(); }));
  }
  // Closing and waiting come before the reads of card below, which take no lock.
  subscription->close();
  subscription->waitUntilClosed();

  EXPECT_EQ(ApprovalNotification::categoryFor(*card), "VABE_APPROVAL");
  EXPECT_EQ(ApprovalNotification::textFor(*card),
            (ApprovalNotification::Text{"Approve shell exec?", "this machine (studio-mac) in Ops", "make install"}));
  EXPECT_FALSE(card->isExpiredAt(platform::now()));
  const auto userInfo = ApprovalNotification::userInfoFor(*card);

  EXPECT_EQ(answer(service, userInfo, ApprovalNotification::approveAction, service.accessToken()),
            DecideOutcome::decided("approved"));
  EXPECT_EQ(approvals.status("apr_7"), "APPROVED");
  const auto sent = service.requestsTo("/graphql");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("user-agent"), "vabe-test/1");
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["variables"].dump(), R"({"input":{"approvalId":"apr_7"}})");

  // A second answer finds the approval decided; a session the service refuses asks for a sign-in.
  EXPECT_EQ(answer(service, userInfo, ApprovalNotification::denyAction, service.accessToken()),
            DecideOutcome::alreadyDecided("approved", "already decided"));
  // apr_7 is already decided by now, yet the outcome is the sign-in, so a refused session takes
  // precedence over the approval's state.
  EXPECT_EQ(answer(service, userInfo, ApprovalNotification::denyAction, "not-a-token"),
            DecideOutcome::signInRequired());
  approvals.add("apr_8");
  approvals.expire("apr_8");
  // The copy keeps its expiry in 2099, so the expired outcome comes from the service's record and
  // not from the card's own date.
  auto expired = *card;
  expired.approvalId = "apr_8";
  EXPECT_EQ(answer(service, ApprovalNotification::userInfoFor(expired), ApprovalNotification::denyAction,
                   service.accessToken()),
            DecideOutcome::expired());
  expired.approvalId = "apr_unknown";
  EXPECT_EQ(answer(service, ApprovalNotification::userInfoFor(expired), ApprovalNotification::approveAction,
                   service.accessToken()),
            DecideOutcome::notFound());
}

}  // namespace
