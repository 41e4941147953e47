// Device registration, pause and resume over the libcurl send against the fake service.
#include <gtest/gtest.h>

#include "VabeKit/service/GraphURLSessionSend.h"
#include "VabeKit/service/Pairing.h"
#include "VabeKit/service/PairingDevicePause.h"
#include "app/DeviceCredential.h"
#include "platform/system/Keychain.h"
#include "platform/tasks/Task.h"
#include "support/FakeService.h"

using namespace VabeKit;
using testsupport::FakeHeldStep;

namespace {

class PairingOverTheWire : public ::testing::Test {
 protected:
  void SetUp() override { platform::KeychainStandIn::reset(); }
  void TearDown() override { platform::KeychainStandIn::reset(); }

  // The clock is real but the requested wait is ignored in favour of 5 ms, so held steps are
  // followed up quickly. The stop token is still handed to the sleep.
  static HeldWrite::Pacing quick() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::duration<double>, std::stop_token token) { platform::sleepFor(std::chrono::milliseconds(5), token); }};
  }

  // Registers under the given name with host version 3.1.0 and appends to waited each act whose
  // approval is being waited for. Whatever registerDevice throws passes through to the test.
  Pairing::Registered link(const std::string& name) {
    return Pairing::registerDevice(service.environment(), service.accessToken(), name, "3.1.0",
                                   [this](HeldWrite::Act act) { waited.push_back(act); }, send.operation(), quick(), {});
  }

  testsupport::FakeService service;
  URLSessionSend send;
  std::vector<HeldWrite::Act> waited;
};

}  // namespace

// Combines two detours in one registration. The first call is held, then executed, and finds
// "lab-s-macbook-pro" taken; the second asks for "-2", also taken; the third gets "-3".
TEST_F(PairingOverTheWire, RegistrationHeldFirstWithTheFirstTwoSlugsTaken) {
  service.takeSlug("lab-s-macbook-pro");
  service.takeSlug("lab-s-macbook-pro-2");
  service.holdNext("registerDevice", {FakeHeldStep::pending(), FakeHeldStep::executed()});

  const auto registered = link("Lab's MacBook Pro");
  EXPECT_EQ(registered.slug, "lab-s-macbook-pro-3");
  EXPECT_EQ(registered.displayName, "Lab's MacBook Pro");
  // Only the first call was held, and its wait is reported once.
  EXPECT_EQ(waited, std::vector<HeldWrite::Act>{HeldWrite::Act::vabe});

  const auto device = service.device(registered.deviceId);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->credential, registered.credential);
  EXPECT_EQ(device->platform, "macos");
  EXPECT_EQ(device->hostVersion, "3.1.0");
  EXPECT_EQ(device->organizationId, "org_01ADA");

  // Three registration calls: the held one (no slug), then -2 and -3.
  const auto calls = service.requestsTo("/graphql");
  // The indexing below needs all three entries, hence the ASSERT.
  ASSERT_EQ(calls.size(), 3u);
  // Counting the key tells an absent slug from one sent as null.
  EXPECT_EQ(nlohmann::json::parse(calls[0].body)["variables"]["input"].count("slug"), 0u);
  EXPECT_EQ(nlohmann::json::parse(calls[1].body)["variables"]["input"]["slug"], "lab-s-macbook-pro-2");
  EXPECT_EQ(nlohmann::json::parse(calls[2].body)["variables"]["input"]["slug"], "lab-s-macbook-pro-3");
}

// A denied approval surfaces as HeldWrite::Refusal rather than as a Pairing::Failure, and its text
// names who denied it. No device may be left behind.
TEST_F(PairingOverTheWire, ADeniedRegistration) {
  service.holdNext("registerDevice", {FakeHeldStep::denied("owner@example.com")});
  try {
    link("Mac mini");
    // FAIL returns from the test instead of throwing, so the catch below does not swallow it.
    FAIL();
  } catch (const HeldWrite::Refusal& refusal) {
    EXPECT_EQ(refusal.description(), "Vabing this Mac was denied by owner@example.com.");
  }
  EXPECT_TRUE(service.devices().empty());
}

TEST_F(PairingOverTheWire, PauseAndResumeAsTheDevice) {
  const auto registered = link("Mac mini");
  // The credential goes through the keychain and back before it is used, so the requests below
  // also depend on that round trip.
  app::storeDeviceCredential(registered.deviceId, registered.credential);
  const auto credential = app::deviceCredential(registered.deviceId);
  // An empty optional compares unequal to a string, so this also guards the dereference in the
  // loop.
  ASSERT_EQ(credential, registered.credential);

  // Pausing first and resuming second makes each pass change the state, and leaves the device
  // running for the check after the refused request.
  for (const bool paused : {true, false}) {
    const auto request = DevicePause::request(service.origin(), registered.deviceId, paused, *credential);
    ASSERT_TRUE(request);
    const auto answer = send(*request, {});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(service.device(registered.deviceId)->paused, paused);
  }
  // Another credential is refused.
  const auto stranger = DevicePause::request(service.origin(), registered.deviceId, true, "not-the-credential");
  EXPECT_EQ(send(*stranger, {}).status, 401);
  EXPECT_FALSE(service.device(registered.deviceId)->paused);
  // The service told the two credentials apart above, so it received the real header; the masking
  // applies to what it records.
  for (const auto& request : service.requestsTo("/devices/" + registered.deviceId + "/pause"))
    EXPECT_EQ(request.header("authorization"), "<redacted>");
}

TEST_F(PairingOverTheWire, PauseAndResumeAsTheOwner) {
  const auto registered = link("Mac mini");
  // Sends as the owner, with the access token in place of the device credential. A held approval
  // that fails comes out as an exception, not as false.
  const auto tell = [&](bool paused) {
    return DevicePause::tellAsOwner(service.origin(), registered.deviceId, paused, service.accessToken(),
                                    [this](HeldWrite::Act act) { waited.push_back(act); }, send.operation(), quick(), {});
  };
  EXPECT_TRUE(tell(true));
  EXPECT_TRUE(service.device(registered.deviceId)->paused);

  service.holdNext("resumeDevice", {FakeHeldStep::pending(), FakeHeldStep::executed()});
  EXPECT_TRUE(tell(false));
  EXPECT_FALSE(service.device(registered.deviceId)->paused);
  // Comparing the whole list also shows that neither the registration nor the unheld pause
  // reported a wait.
  EXPECT_EQ(waited, std::vector<HeldWrite::Act>{HeldWrite::Act::resume});
  EXPECT_EQ(DevicePause::afterResume(true), (DevicePause::Outcome{false, false, std::nullopt}));

  // An owner the service does not know: refused, read as "not accepted".
  EXPECT_FALSE(DevicePause::tellAsOwner(service.origin(), registered.deviceId, true, "stranger", {}, send.operation(), quick(), {}));
  EXPECT_EQ(DevicePause::afterPause(false, true).notice,
            "Paused on this Mac, but Quillmere could not be told; the dashboard may still show it running.");

  // An expired approval throws, unlike the unknown owner above, who only yields false. Callers
  // have to handle both.
  service.holdNext("pauseDevice", {FakeHeldStep::expired()});
  try {
    tell(true);
    FAIL();
  } catch (const HeldWrite::Refusal& refusal) {
    EXPECT_EQ(refusal.description(), "The approval request to pause this Mac expired. Try again.");
  }
  // The device was running after the earlier resume, and the expired pause must not have changed
  // that.
  EXPECT_FALSE(service.device(registered.deviceId)->paused);
}
