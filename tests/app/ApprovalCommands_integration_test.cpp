// vabe-app approve and deny: signed in at a fake service, with a fake vabed in
// the configuration folder naming the origin this machine is linked to.
#include <gtest/gtest.h>

#include "VabeKit/daemon/VabeConfigFile.h"
#include "support/DaemonStatusSamples.h"
#include "support/FakeDaemon.h"
#include "support/FakeService.h"
#include "support/FakeServiceApp.h"
#include "support/FakeServiceApprovals.h"
#include "support/TemporaryFolder.h"

using testsupport::FakeDaemon;
using testsupport::FakeDaemonReply;

namespace {

// Keeps the full sample and replaces only the origin, so the answer differs from a normal status
// in that one field.
nlohmann::json statusLinkedTo(const std::string& origin) {
  nlohmann::json status = testsupport::DaemonStatusSamples::full();
  status["origin"] = origin;
  return status;
}

// The decisions the service received.
std::vector<testsupport::FakeServiceRequest> decisionsAt(const testsupport::FakeService& service) {
  // Picks out the two deciding operations, since other calls may go to /graphql too. Decisions the
  // service turned down are included: this counts what was sent, not what succeeded.
  std::vector<testsupport::FakeServiceRequest> decisions;
  for (auto& request : service.requestsTo("/graphql")) {
    if (request.operation == "approveApproval" || request.operation == "denyApproval") decisions.push_back(request);
  }
  return decisions;
}

// Each test starts signed in, with two pending approvals and a daemon in the app's configuration
// folder. The tests script the daemon's status answer themselves, as it decides where a decision
// goes.
class ApprovalCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    approvals.add("apr_1");
    approvals.add("apr_2");
    const auto signedIn = app.run({"sign", "in"});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without a
    // session.
    ASSERT_EQ(signedIn.status, 0) << signedIn.err;
  }

  // Must stay the first member: approvals and app are built from it, and members are built in the
  // order of their declaration.
  testsupport::FakeService service;
  testsupport::FakeApprovals approvals{service};
  FakeDaemon daemon;  // its private folder is the configuration folder
  // Takes the folder that holds the daemon's socket, so it must be declared after daemon.
  testsupport::FakeServiceApp app{service, daemon.socketPath().parent_path()};
};

TEST_F(ApprovalCommands, DecisionsGoToTheOriginTheDaemonIsLinkedTo) {
  // The path and query are there to be dropped: the decisions must still arrive at /graphql of the
  // same service.
  daemon.script("status", FakeDaemonReply::result(statusLinkedTo(service.origin() + "/some/path?q=1")));

  auto called = app.run({"approve", "apr_1"});
  EXPECT_EQ(called.status, 0) << called.err;
  EXPECT_EQ(called.out, "Decided: the approval is approved.\n");
  EXPECT_EQ(approvals.status("apr_1"), "APPROVED");
  called = app.run({"deny", "apr_2"});
  EXPECT_EQ(called.out, "Decided: the approval is denied.\n");
  EXPECT_EQ(approvals.status("apr_2"), "DENIED");

  // What cannot be decided any more is a failure the user reads.
  struct Case {
    std::vector<std::string> line;
    std::string err;
  };
  // Expired before any decision, so the table below can ask for one that comes too late.
  approvals.add("apr_3");
  approvals.expire("apr_3");
  // The first row depends on the calls above: apr_1 is already approved, so denying it must report
  // that state and not change it.
  const std::vector<Case> cases = {
      {{"deny", "apr_1"}, "vabe-app: deny: Somebody decided first: the approval is approved: already decided.\n"},
      {{"approve", "apr_3"}, "vabe-app: approve: The approval expired before the decision.\n"},
      {{"approve", "apr_unknown"}, "vabe-app: approve: The approval does not exist or can no longer be decided.\n"},
  };
  for (const Case& c : cases) {
    called = app.run(c.line);
    // Status 1, not the 2 of a usage error: the line was well formed, but the decision failed.
    EXPECT_EQ(called.status, 1) << c.line[1];
    EXPECT_EQ(called.err, c.err);
    EXPECT_EQ(called.out, "");
  }

  const auto decisions = decisionsAt(service);
  // Two decisions that went through and three that were refused. The refused ones count because
  // the app sends them and lets the service judge.
  EXPECT_EQ(decisions.size(), 5u);
  for (const auto& request : decisions) {
    EXPECT_EQ(request.header("user-agent"), "vabe-app/1");
  }
  // The daemon is asked for its status and nothing else; the decision itself does not pass through
  // it.
  for (const auto& line : daemon.requestLines()) EXPECT_EQ(line, "{\"op\":\"status\"}\n");
}

// The origin comes from the daemon's answer, so it is checked before the session is sent there.
// Neither plain http to another host nor a scheme that is not http at all may receive it.
TEST_F(ApprovalCommands, TheSessionGoesOnlyToHttpsOrThisMachine) {
  struct Case {
    std::string origin;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"http://Example.COM:80/x",
       "vabe-app: approve: http://example.com is not https; not sending your session there\n"},
      {"ftp://example.com",
       "vabe-app: approve: this machine is not vabed to a Quillmere origin (ftp://example.com); not sending your "
       "session\n"},
  };
  for (const Case& c : cases) {
    daemon.script("status", FakeDaemonReply::result(statusLinkedTo(c.origin)));
    const auto called = app.run({"approve", "apr_1"});
    EXPECT_EQ(called.status, 1) << c.origin;
    EXPECT_EQ(called.err, c.err);
  }
  // Two views of the same rule: no request reached the service, and the approval is still open.
  EXPECT_TRUE(decisionsAt(service).empty());
  EXPECT_EQ(approvals.status("apr_1"), "PENDING");
}

// A daemon that answers nonsense is not treated as an absent one. The command stops with an error
// and does not look for an origin elsewhere.
TEST_F(ApprovalCommands, ADaemonThatFailsStopsTheDecision) {
  daemon.script("status", FakeDaemonReply::answer("garbage"));
  const auto called = app.run({"deny", "apr_1"});
  EXPECT_EQ(called.status, 1);
  EXPECT_EQ(called.err, "vabe-app: deny: vabed sent an unreadable answer (not a control answer)\n");
  EXPECT_EQ(approvals.status("apr_1"), "PENDING");
}

TEST_F(ApprovalCommands, UsageNeedsOneApprovalId) {
  // No id, two ids and an empty id, which counts as none. The first element spells out its type
  // because the list's type is deduced from it.
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"approve"}, {"deny", "apr_1", "apr_2"}, {"approve", ""}}) {
    // The sizes 1, 3 and 2 differ, so the number in a failure tells which line broke.
    EXPECT_EQ(app.run(line).status, 2) << line.size();
  }
  // The line with two ids named apr_1 first, and it must not be decided before the second is
  // noticed.
  EXPECT_EQ(approvals.status("apr_1"), "PENDING");
}

// Without a daemon the configuration file names the origin; without either,
// nothing is sent.
TEST(ApprovalCommandsWithoutADaemon, TheConfigurationFileNamesTheOrigin) {
  // No FakeDaemon is made here, so nothing listens in the configuration folder and the app has to
  // turn to vabe.json.
  testsupport::FakeService service;
  testsupport::FakeApprovals approvals(service);
  approvals.add("apr_1");
  testsupport::TemporaryFolder folder;
  testsupport::FakeServiceApp app(service, folder.path());
  ASSERT_EQ(app.run({"sign", "in"}).status, 0);

  auto called = app.run({"approve", "apr_1"});
  EXPECT_EQ(called.status, 1);
  EXPECT_EQ(called.err, "vabe-app: approve: this machine is not linked to a Quillmere origin yet (no daemon answered, and " +
                            (folder / "vabe.json").string() + " names none); nothing was sent\n");
  EXPECT_TRUE(decisionsAt(service).empty());

  // Only the file changes between the two calls. The same app and the same id now succeed, so the
  // origin was all that was missing.
  VabeKit::VabeConfigFile config;
  config.setOrigin(service.origin());
  config.writeTo(folder / "vabe.json");
  called = app.run({"approve", "apr_1"});
  EXPECT_EQ(called.status, 0) << called.err;
  EXPECT_EQ(approvals.status("apr_1"), "APPROVED");
}

// The origin is set and "sign in" is left out, so the missing session is the one thing that can
// stop the decision.
TEST(ApprovalCommandsWithoutADaemon, NotSignedInSendsNothing) {
  testsupport::FakeService service;
  testsupport::TemporaryFolder folder;
  testsupport::FakeServiceApp app(service, folder.path());
  VabeKit::VabeConfigFile config;
  config.setOrigin(service.origin());
  config.writeTo(folder / "vabe.json");
  const auto called = app.run({"deny", "apr_1"});
  EXPECT_EQ(called.status, 1);
  // Checks only that the message names the command; its further wording is left open.
  EXPECT_TRUE(called.err.starts_with("vabe-app: deny: ")) << called.err;
  EXPECT_TRUE(decisionsAt(service).empty());
}

}  // namespace
