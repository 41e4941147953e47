/*
 * Reads JSON status records into DaemonStatus and checks how much damage each part may carry
 * before reading fails. The tests take the sample from minimal(), change one key through with() or
 * without(), and then compare the whole record or catch the JSONShapeError through failureOf().
 * Required keys and wrongly typed plain values fail the record, a broken browserExtension,
 * keepAwake or machine falls back to a default value, and a provider's unreadable fix or limit is
 * dropped. ProviderFix::fromJSON throws when called directly, so the leniency belongs to the
 * provider's reader and not to the fix itself.
 */
#include "VabeKit/daemon/ControlProtocolStatus.h"

#include <gtest/gtest.h>

#include "support/DaemonStatusSamples.h"

namespace VabeKit {
namespace {

using nlohmann::json;
using Kind = JSONShapeError::Kind;

using testsupport::DaemonStatusSamples::minimal;

// Works on its own copy of the record, so one sample can serve many cases. An existing key is
// replaced and a missing one is added.
json with(json status, const std::string& key, json value) {
  status[key] = std::move(value);
  return status;
}

// Erasing a key that is not there does nothing, so a misspelt key leaves the record readable and
// failureOf() then reports the case.
json without(json status, const std::string& key) {
  status.erase(key);
  return status;
}

// Hands back the error so that callers can look at its kind and text. If the value reads after
// all, the failure is recorded without stopping the test, because gtest's fatal assertions cannot
// be used in a function that returns a value; the error returned then is only a filler.
JSONShapeError failureOf(const json& value) {
  try {
    DaemonStatus::fromJSON(value);
  } catch (const JSONShapeError& error) {
    return error;
  }
  ADD_FAILURE() << "read: " << value.dump();
  return JSONShapeError(Kind::notJSON, "");
}

TEST(DaemonStatus, MinimalRecord) {
  const DaemonStatus status = DaemonStatus::fromJSON(minimal());
  // Starts from the default record, so comparing the whole of it also proves that whatever is not
  // set below was left at its default.
  DaemonStatus expected;
  expected.pid = 4242;
  expected.version = "0.9.1";
  expected.startedAt = "2025-03-07T09:00:00Z";
  expected.config = "/home/u/.config/qm/vabe.json";
  expected.origin = "https://api.quillmere.example";
  // The order is state, since, url, attempts, lastError, retryAt.
  expected.link = {"idle", "2025-03-07T09:00:01Z", std::nullopt, 0, std::nullopt, std::nullopt};
  EXPECT_EQ(status, expected);

  // Nulls, and keys the record does not name, read as absent.
  json nulls = minimal();
  // For browserExtension, keepAwake and machine this differs from a value of the wrong type: null
  // leaves them absent, while a wrong type gives a present default, as
  // BrokenReportsNeverFailTheRecord shows.
  for (const char* key : {"configError", "device", "paused", "notifications", "subscribers", "browserExtension",
                          "keepAwake", "machine"})
    nulls[key] = nullptr;
  nulls["future"] = {{"anything", 1}};
  // The same rule holds one level down, inside the required link object.
  nulls["link"]["url"] = nullptr;
  EXPECT_EQ(DaemonStatus::fromJSON(nulls), expected);
}

TEST(DaemonStatus, FullRecord) {
  // The raw literal leaves the backslashes to the JSON parser, so configError arrives with plain
  // quotes around x. The two providers differ on purpose: the first has none of the optional keys,
  // the second has all of them.
  const DaemonStatus status = DaemonStatus::fromJSON(json::parse(R"({
    "pid": 7, "version": "1.2.0", "startedAt": "s", "config": "c", "configError": "bad key \"x\"",
    "device": {"id": "dev_1", "slug": "studio", "name": "Studio", "extra": 0},
    "origin": "o",
    "link": {"state": "waiting", "since": "t", "url": "wss://x", "attempts": 3, "lastError": "timeout", "retryAt": "r"},
    "providers": [
      {"id": "shell", "state": "ready", "tools": 12},
      {"id": "screen", "state": "unavailable", "detail": "needs permission", "tools": 0,
       "fix": {"kind": "permission", "grant": "screen_recording"}, "limit": "os_blocked"}],
    "tools": 12, "paused": false, "notifications": {"approvals": true, "showing": false}, "subscribers": 2,
    "browserExtension": {"listening": true}, "keepAwake": {"mode": "always"}, "machine": {"model": "Mac14,2"}})"));

  EXPECT_EQ(status.configError, "bad key \"x\"");
  // The sample's device also has an "extra" key, which is ignored in nested objects too.
  EXPECT_EQ(status.device, (DaemonStatus::Device{"dev_1", "studio", "Studio"}));
  EXPECT_EQ(status.link, (DaemonStatus::Link{"waiting", "t", "wss://x", 3, "timeout", "r"}));
  // Must stop the test on a mismatch, since the next lines index both elements.
  ASSERT_EQ(status.providers.size(), 2u);
  EXPECT_EQ(status.providers[0], (DaemonStatus::Provider{"shell", "ready", std::nullopt, 12, std::nullopt, std::nullopt}));
  EXPECT_EQ(status.providers[1],
            (DaemonStatus::Provider{"screen", "unavailable", "needs permission", 0,
                                    ProviderFix::permission(ProviderFix::Grant::screenRecording),
                                    ProviderLimit::osBlocked}));
  EXPECT_EQ(status.tools, 12);
  EXPECT_EQ(status.paused, false);
  EXPECT_EQ(status.notifications, (DaemonStatus::Notifications{true, false}));
  EXPECT_EQ(status.subscribers, 2);
  ASSERT_TRUE(status.browserExtension);
  EXPECT_TRUE(status.browserExtension->listening);
  ASSERT_TRUE(status.keepAwake);
  EXPECT_EQ(status.keepAwake->mode, KeepAwakeMode::always);
  // An object with only "model" is enough; the other member stays empty.
  EXPECT_EQ(status.machine, (HostMachine{"Mac14,2", std::nullopt}));
}

TEST(DaemonStatus, WhatFailsTheWholeRecord) {
  // Each row breaks one thing in a readable record. 9223372036854775808 is 2^63, one more than a
  // signed 64-bit integer can hold, so it must be rejected and not wrapped to a negative pid. In
  // the row with two providers the first is complete, which shows that a single bad element fails
  // the whole list. No value is converted: 1 is not a boolean and "2" is not a number.
  const std::pair<const char*, json> cases[] = {
      {"no pid", without(minimal(), "pid")},
      {"version a number", with(minimal(), "version", 1)},
      {"pid a fraction", with(minimal(), "pid", 1.5)},
      {"pid too large", with(minimal(), "pid", json::parse("9223372036854775808"))},
      {"configError a number", with(minimal(), "configError", 3)},
      {"paused a text", with(minimal(), "paused", "yes")},
      {"paused a number", with(minimal(), "paused", 1)},
      {"subscribers a text", with(minimal(), "subscribers", "2")},
      {"device without slug", with(minimal(), "device", {{"id", "d"}, {"name", "n"}})},
      {"device a text", with(minimal(), "device", "d")},
      {"no link", without(minimal(), "link")},
      {"link attempts a text", with(minimal(), "link", {{"state", "s"}, {"since", "t"}, {"attempts", "1"}})},
      {"link lastError a number",
       with(minimal(), "link", {{"state", "s"}, {"since", "t"}, {"attempts", 1}, {"lastError", 5}})},
      {"no providers", without(minimal(), "providers")},
      {"providers an object", with(minimal(), "providers", json::object())},
      {"one provider without tools",
       with(minimal(), "providers", json::parse(R"([{"id":"shell","state":"ready","tools":1},{"id":"ssh","state":"ready"}])"))},
      {"provider detail a number", with(minimal(), "providers", json::parse(R"([{"id":"a","state":"b","tools":1,"detail":2}])"))},
      {"provider not an object", with(minimal(), "providers", json::parse(R"(["shell"])"))},
      {"notifications half", with(minimal(), "notifications", {{"approvals", true}})},
      {"not an object", json::array({minimal()})},
  };
  for (const auto& [name, value] : cases) {
    // Names the row in a failure message, which otherwise would show only the dumped JSON and the
    // line inside failureOf().
    SCOPED_TRACE(name);
    failureOf(value);
  }
  // The loop above proves only that reading throws. These two pin down which error comes out for a
  // missing key and for a wrong type.
  EXPECT_EQ(failureOf(without(minimal(), "pid")).description(), "the key \"pid\" is missing");
  EXPECT_EQ(failureOf(with(minimal(), "paused", "yes")).kind(), Kind::wrongType);
}

TEST(DaemonStatus, BrokenReportsNeverFailTheRecord) {
  // A text, a number and an array stand where objects are expected.
  json status = minimal();
  status["browserExtension"] = "listening";
  status["keepAwake"] = 3;
  status["machine"] = json::array({"Mac mini"});
  const DaemonStatus read = DaemonStatus::fromJSON(status);
  // Comparing with a default value also proves presence, because an empty optional never equals a
  // value. The app can thus tell a broken report from one that was not sent.
  EXPECT_EQ(read.browserExtension, BrowserExtensionStatus{});
  EXPECT_EQ(read.keepAwake, KeepAwakeStatus{});
  EXPECT_EQ(read.machine, HostMachine{});
}

TEST(DaemonStatus, AProvidersFixAndLimitNeverFailIt) {
  // Merges the extra keys into a complete provider, so a difference from the plain one can come
  // only from those keys.
  auto providerWith = [](const char* more) {
    json provider = json::parse(R"({"id": "shell", "state": "ready", "detail": "d", "tools": 4})");
    provider.update(json::parse(more));
    return DaemonStatus::Provider::fromJSON(provider);
  };
  const DaemonStatus::Provider plain{"shell", "ready", "d", 4, std::nullopt, std::nullopt};
  // Matching is exact: another letter case, a trailing space, a wrong type or an unknown word all
  // give the same provider as no key at all. A permission fix needs a grant that can be read,
  // otherwise the whole fix is dropped.
  for (const char* more : {R"({"fix": {"kind": "reboot"}})", R"({"fix": {"kind": "permission"}})",
                           R"({"fix": {"kind": "permission", "grant": "camera"}})", R"({"fix": {"kind": "Roots"}})",
                           R"({"fix": "roots"})", R"({"fix": {"kind": 1}})", R"({"fix": null})",
                           R"({"limit": "OS_BLOCKED"})", R"({"limit": "os_blocked "})", R"({"limit": 1})",
                           R"({"limit": {"kind": "os_blocked"}})", R"({"limit": null})"})
    EXPECT_EQ(providerWith(more), plain) << more;

  // One copy is reused and its fix overwritten before each comparison. The grant beside "roots" is
  // a valid one and still has no effect, since only a permission fix carries a grant.
  auto fixed = plain;
  fixed.fix = ProviderFix::roots();
  EXPECT_EQ(providerWith(R"({"fix": {"kind": "roots", "grant": "accessibility"}})"), fixed);
  fixed.fix = ProviderFix::browserResume();
  EXPECT_EQ(providerWith(R"({"fix": {"kind": "browser_resume"}})"), fixed);
  fixed.fix = ProviderFix::permission(ProviderFix::Grant::accessibility);
  EXPECT_EQ(providerWith(R"({"fix": {"kind": "permission", "grant": "accessibility"}})"), fixed);
  // Copied from plain again so that no fix is left over; a limit stands without one.
  auto limited = plain;
  limited.limit = ProviderLimit::osBlocked;
  EXPECT_EQ(providerWith(R"({"limit": "os_blocked"})"), limited);
}

TEST(ProviderFix, ReadOnItsOwn) {
  // Here the keys have the right type but an unknown value, which counts as corrupted data. The
  // text repeats the value as it was sent, so "Roots" keeps its capital.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"kind": "reboot"})", "unknown fix reboot"},
      {R"({"kind": "Roots"})", "unknown fix Roots"},
      {R"({"kind": "permission", "grant": "camera"})", "unknown grant camera"},
      {R"({"kind": "permission", "grant": "Accessibility"})", "unknown grant Accessibility"},
  };
  for (const auto& [text, description] : failures) {
    try {
      ProviderFix::fromJSON(json::parse(text));
      ADD_FAILURE() << text;
    } catch (const JSONShapeError& error) {
      EXPECT_EQ(error.kind(), Kind::dataCorrupted) << text;
      EXPECT_EQ(error.description(), description);
      // The error names the key whose value was not understood: "unknown fix reboot" points to
      // "kind", "unknown grant camera" to "grant".
      EXPECT_EQ(error.key(), std::string(description).starts_with("unknown fix") ? "kind" : "grant");
    }
  }
  // Missing keys and wrong types must throw too; their kind and text are not fixed here.
  for (const char* text : {R"({})", R"({"kind": 3})", R"({"kind": "permission"})", R"({"kind": "permission", "grant": 1})"}) {
    EXPECT_THROW(ProviderFix::fromJSON(json::parse(text)), JSONShapeError) << text;
  }
}

TEST(ProviderFix, TitlesGrantsAndLimit) {
  using Grant = ProviderFix::Grant;
  EXPECT_EQ(ProviderFix::permission(Grant::accessibility).actionTitle(), "Open System Settings");
  // The same title is checked twice, once through the escape and once as the three UTF-8 bytes of
  // the ellipsis. Both can hold only if the compiler encodes narrow strings as UTF-8.
  EXPECT_EQ(ProviderFix::roots().actionTitle(), "Choose Folders\u2026");
  EXPECT_EQ(ProviderFix::roots().actionTitle(), "Choose Folders\xE2\x80\xA6");
  EXPECT_EQ(ProviderFix::browserResume().actionTitle(), "Resume");
  // Equality takes in the grant, not just the kind of fix.
  EXPECT_NE(ProviderFix::permission(Grant::accessibility), ProviderFix::permission(Grant::screenRecording));

  // make() accepts the wire text and nothing near it: the C++ spelling "screenRecording" gives an
  // empty result.
  EXPECT_EQ(Grant::make("accessibility"), Grant::accessibility);
  EXPECT_EQ(Grant::make("screen_recording"), Grant::screenRecording);
  EXPECT_EQ(Grant::make("screenRecording"), std::nullopt);
  EXPECT_EQ(Grant(Grant::accessibility).name(), "Accessibility");
  EXPECT_EQ(Grant(Grant::screenRecording).name(), "Screen Recording");
  EXPECT_EQ(Grant(Grant::screenRecording).rawValue(), "screen_recording");
  EXPECT_EQ(Grant(Grant::accessibility).settingsURL(),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
  // The settings pane says ScreenCapture where the wire text and the name say screen recording, so
  // this address cannot be built from either of them.
  EXPECT_EQ(Grant(Grant::screenRecording).settingsURL(),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");

  // The limit follows the same pattern: exact wire text in, the same text out of rawValue(), and
  // separate wording for the user.
  EXPECT_EQ(ProviderLimit::make("os_blocked"), ProviderLimit::osBlocked);
  EXPECT_EQ(ProviderLimit::make("Os_blocked"), std::nullopt);
  EXPECT_EQ(ProviderLimit(ProviderLimit::osBlocked).rawValue(), "os_blocked");
  EXPECT_EQ(ProviderLimit(ProviderLimit::osBlocked).stateWord(), "blocked by macOS");
}

}  // namespace
}  // namespace VabeKit
