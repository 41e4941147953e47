/*
 * Sends sample status records through FakeDaemon and ControlClient and checks the DaemonStatus
 * that comes out. The samples run from minimal to full to damaged, and the last test breaks a full
 * one by hand. Together they draw a line: damage in the optional reports costs only the damaged
 * piece, while a fault in the device or in a provider's required fields fails the whole request as
 * malformed. Two tests also feed the record to DeviceState.
 */
#include "VabeKit/daemon/ControlProtocolStatus.h"

#include <gtest/gtest.h>

#include "VabeKit/daemon/ControlClient.h"
#include "VabeKit/daemon/ControlTesting.h"
#include "VabeKit/daemon/DeviceState.h"
#include "support/DaemonStatusSamples.h"
#include "support/FakeDaemon.h"

// Whole status records read through the socket client from a fake vabed's
// answer to "status".

namespace VabeKit {
namespace {

using nlohmann::json;
using testsupport::FakeDaemon;
using testsupport::FakeDaemonReply;
namespace Samples = testsupport::DaemonStatusSamples;

constexpr double limit = 30;  // generous: no test waits for it to strike

// Starts a new daemon for each call, so the recorded lines hold exactly this one request. The
// status is returned by value and outlives the daemon and the client.
DaemonStatus statusFrom(const json& result) {
  FakeDaemon daemon;
  daemon.script("status", FakeDaemonReply::result(result));
  DaemonStatus status = ControlClient(daemon.socketPath().string()).request<DaemonStatus>(ControlRequest::status, limit);
  EXPECT_EQ(daemon.requestLines(), std::vector<std::string>{"{\"op\":\"status\"}\n"});
  return status;
}

TEST(DaemonStatusOverTheSocket, Minimal) {
  const DaemonStatus status = statusFrom(Samples::minimal());
  // Parsing the same sample directly must give an equal record, so the trip over the socket
  // neither loses nor adds anything.
  EXPECT_EQ(status, DaemonStatus::fromJSON(Samples::minimal()));
  EXPECT_EQ(status.pid, 4242);
  EXPECT_EQ(status.device, std::nullopt);
  EXPECT_TRUE(status.providers.empty());
  EXPECT_EQ(status.browserExtension, std::nullopt);
  EXPECT_EQ(status.keepAwake, std::nullopt);
  EXPECT_EQ(status.machine, std::nullopt);
  // A record without a device gives notVabed, even though the daemon itself answered.
  EXPECT_EQ(DeviceState::of(status, std::nullopt), DeviceState::notVabed());
}

TEST(DaemonStatusOverTheSocket, Full) {
  const DaemonStatus status = statusFrom(Samples::full());
  EXPECT_EQ(status.version, "1.4.2");
  EXPECT_EQ(status.device, (DaemonStatus::Device{"dev_01HX", "studio", "Studio"}));
  EXPECT_EQ(status.link.url, "wss://api.quillmere.example/devices/ws");
  // Stops the test if the count is wrong, because the checks below index into the list.
  ASSERT_EQ(status.providers.size(), 6u);
  EXPECT_EQ(status.providers[2].fix, ProviderFix::permission(ProviderFix::Grant::screenRecording));
  EXPECT_EQ(status.providers[2].limit, ProviderLimit::osBlocked);
  EXPECT_EQ(status.providers[5].fix, ProviderFix::roots());
  EXPECT_EQ(status.notifications, (DaemonStatus::Notifications{true, true}));
  EXPECT_EQ(status.subscribers, 1);
  ASSERT_TRUE(status.browserExtension);
  // The state is worked out from the report: the browser's short name, "Chrome", and the number of
  // sessions, which is checked as 1 below.
  EXPECT_EQ(status.browserExtension->state(), BrowserExtensionStatus::State::connected({"Chrome"}, 1));
  EXPECT_EQ(status.browserExtension->connected[0].extensionLine(), "Vabe extension 1.4.0");
  EXPECT_EQ(status.browserExtension->sessions.size(), 1u);
  ASSERT_TRUE(status.keepAwake);
  EXPECT_EQ(status.keepAwake->mode, KeepAwakeMode::working);
  EXPECT_EQ(status.machine, (HostMachine{"Macmini9,1", "desktop"}));
  EXPECT_EQ(DeviceState::of(status, std::nullopt), DeviceState::connected());
}

TEST(DaemonStatusOverTheSocket, BrokenReportsStillGiveTheRecord) {
  const DaemonStatus status = statusFrom(Samples::brokenReports());
  // No provider is dropped for an unreadable fix or limit; those fields come back empty and the
  // rest of the entry stays.
  ASSERT_EQ(status.providers.size(), 6u);
  EXPECT_EQ(status.providers[0].fix, std::nullopt);
  EXPECT_EQ(status.providers[0].limit, std::nullopt);
  EXPECT_EQ(status.providers[2].fix, std::nullopt);
  EXPECT_EQ(status.providers[2].limit, std::nullopt);
  EXPECT_EQ(status.providers[1].fix, ProviderFix::browserResume());  // its neighbours' failures stay theirs

  ASSERT_TRUE(status.browserExtension);
  // Refers into status, which lives to the end of the test; the assertion above guarantees that
  // there is a report to refer to.
  const BrowserExtensionStatus& report = *status.browserExtension;
  EXPECT_FALSE(report.listening);
  EXPECT_EQ(report.error, std::nullopt);
  EXPECT_EQ(report.allowedIds, std::vector<std::string>{"hcdkbnopalfmgeijhkpbacndfegolmip"});
  ASSERT_EQ(report.connected.size(), 1u);
  EXPECT_EQ(report.connected[0].instance, "p1");
  EXPECT_EQ(report.lastRefusal, std::nullopt);
  ASSERT_EQ(report.manifests.size(), 1u);
  EXPECT_EQ(report.manifests[0].state, BrowserExtensionStatus::ManifestState::other);
  EXPECT_TRUE(report.policies.empty());
  // The session is kept with empty text, zero and false in the fields that could not be read,
  // instead of being dropped.
  EXPECT_EQ(report.sessions, (std::vector<BrowserExtensionStatus::AgentSession>{{"", "s1", "", 0, false}}));
  // With listening false and no error to show, no state can be named, even though one browser is
  // still listed as connected.
  EXPECT_EQ(report.state(), std::nullopt);

  // A broken report is present with default values. That differs from the minimal record, where
  // the report is absent and the field is nullopt.
  EXPECT_EQ(status.keepAwake, KeepAwakeStatus{});
  EXPECT_EQ(status.machine, HostMachine{});
}

TEST(DaemonStatusOverTheSocket, ARecordThatCannotBeReadIsAMalformedAnswer) {
  FakeDaemon daemon;
  json noSlug = Samples::full();
  noSlug["device"].erase("slug");
  daemon.script("status", FakeDaemonReply::result(noSlug));
  const ControlClient client(daemon.socketPath().string());
  try {
    client.request<DaemonStatus>(ControlRequest::status, limit);
    ADD_FAILURE() << "read";
  } catch (const ControlError& error) {
    // The error names the missing key, and it arrives as a malformed answer, not as a JSON
    // exception.
    EXPECT_EQ(error, ControlError::malformed("the key \"slug\" is missing"));
  }

  json badProvider = Samples::full();
  // The string "2" is not converted to a number. One bad provider among good ones is enough to
  // fail the whole record.
  badProvider["providers"][3]["tools"] = "2";
  daemon.script("status", FakeDaemonReply::result(badProvider));
  try {
    client.request<DaemonStatus>(ControlRequest::status, limit);
    ADD_FAILURE() << "read";
  } catch (const ControlError& error) {
    EXPECT_EQ(error.kind(), ControlError::Kind::malformed);
  }
}

}  // namespace
}  // namespace VabeKit
