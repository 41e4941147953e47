/*
 * Checks how the keep-awake part of a daemon's report is read from JSON and turned into one line
 * of text. Reading is forgiving: a member of the wrong kind falls back to its default without
 * spoiling the rest. The line then depends on the status, on whether the device is paused and on a
 * current time passed in by the caller, so the tests need no real clock.
 */
#include "VabeKit/daemon/KeepAwake.h"

#include <gtest/gtest.h>

#include "VabeKit/model/DriveDigest.h"

namespace VabeKit {
namespace {

using nlohmann::json;

TEST(KeepAwakeMode, RawValuesAndTitles) {
  EXPECT_EQ(KeepAwakeMode::make("working"), KeepAwakeMode(KeepAwakeMode::working));
  EXPECT_EQ(KeepAwakeMode::make("always"), KeepAwakeMode(KeepAwakeMode::always));
  // Raw values are matched exactly: capitals, an empty text or a trailing blank give no mode.
  for (const char* text : {"Always", "WORKING", "", "always "}) EXPECT_EQ(KeepAwakeMode::make(text), std::nullopt) << text;

  ASSERT_EQ(KeepAwakeMode::allCases().size(), 2u);
  EXPECT_EQ(KeepAwakeMode::allCases()[0], KeepAwakeMode::working);
  EXPECT_EQ(KeepAwakeMode::allCases()[1], KeepAwakeMode::always);
  EXPECT_EQ(KeepAwakeMode(KeepAwakeMode::working).title(), "While Agents Work");
  EXPECT_EQ(KeepAwakeMode(KeepAwakeMode::always).title(), "Always");
  EXPECT_EQ(KeepAwakeMode(KeepAwakeMode::always).rawValue(), "always");
}

TEST(KeepAwakeStatus, ReadsEachMemberOnItsOwn) {
  // The unknown member "extra" is ignored.
  const auto full = KeepAwakeStatus::fromJSON(json::parse(R"({
    "mode": "always", "onBattery": true, "power": "ac", "holding": true, "reason": "after_work",
    "until": "2025-03-07T09:05:00Z", "error": "denied", "note": "n", "extra": [1]})"));
  EXPECT_EQ(full, (KeepAwakeStatus{KeepAwakeMode::always, true, "ac", true, "after_work", "2025-03-07T09:05:00Z",
                                   "denied", "n"}));

  // Wrong kinds take their defaults and leave the other members alone.
  const auto mixed = KeepAwakeStatus::fromJSON(json::parse(R"({
    "mode": "Always", "onBattery": 1, "power": 5, "holding": "true", "reason": null,
    "until": {}, "error": "e", "note": false})"));
  // Nothing is converted: the number 1 and the text "true" both leave their flags false, and
  // "Always" is no mode. Only the error survives.
  EXPECT_EQ(mixed, (KeepAwakeStatus{std::nullopt, false, std::nullopt, false, std::nullopt, std::nullopt, "e",
                                    std::nullopt}));

  // Anything but an object reads as an empty status instead of throwing.
  for (const json& notAnObject : {json(3), json("always"), json::array({"mode"}), json(nullptr)})
    EXPECT_EQ(KeepAwakeStatus::fromJSON(notAnObject), KeepAwakeStatus{}) << notAnObject.dump();
}

TEST(KeepAwakeStatus, Lines) {
  // A fixed time makes the minutes left exact.
  const platform::Date now = *ISO8601::parse("2025-03-07T09:00:00Z");
  using M = KeepAwakeMode;
  struct Case {
    const char* name;
    KeepAwakeStatus status;
    bool paused;
    std::optional<std::string> line;
  };
  // Without a mode there is no line at all. After that, holding is told before paused, paused
  // before an error, and an error before the idle texts. Minutes left are rounded up and never
  // fall below 1: 61 s gives 2, 60 s gives 1, 3630 s gives 61, and an end five minutes ago still
  // gives 1. The battery text needs mode always, onBattery false and the exact word "battery";
  // otherwise the idle line is "May sleep when idle".
  const Case cases[] = {
      {"no mode, whatever else", {std::nullopt, true, "battery", true, "work", {}, "e", {}}, false, std::nullopt},
      {"working", {M::working, false, {}, true, "work", {}, {}, {}}, false, "Awake, agent working"},
      {"after work, 61 s left", {M::working, false, {}, true, "after_work", "2025-03-07T09:01:01Z", {}, {}}, false,
       "Awake, 2 min left"},
      {"after work, 60 s left", {M::working, false, {}, true, "after_work", "2025-03-07T09:01:00.000Z", {}, {}},
       false, "Awake, 1 min left"},
      {"after work, long left", {M::working, false, {}, true, "after_work", "2025-03-07T10:00:30+00:00", {}, {}},
       false, "Awake, 61 min left"},
      {"after work, ended", {M::working, false, {}, true, "after_work", "2025-03-07T08:55:00Z", {}, {}}, false,
       "Awake, 1 min left"},
      {"after work, no end", {M::working, false, {}, true, "after_work", {}, {}, {}}, false, "Awake, agent done"},
      {"after work, end no date", {M::working, false, {}, true, "after_work", "soon", {}, {}}, false,
       "Awake, agent done"},
      {"other reason on power", {M::always, false, {}, true, "lid", {}, {}, {}}, false, "Awake on power"},
      {"no reason on battery", {M::always, true, {}, true, {}, {}, {}, {}}, false, "Always awake"},
      {"holding while paused", {M::working, false, {}, true, "work", {}, {}, {}}, true, "Awake, agent working"},
      {"paused", {M::working, false, {}, false, {}, {}, "e", {}}, true, "Paused"},
      {"error before mode", {M::working, false, {}, false, {}, {}, "no power assertion", {}}, false,
       "Can't keep awake: no power assertion"},
      {"working idle", {M::working, false, "battery", false, {}, {}, {}, {}}, false, "May sleep when idle"},
      {"always on battery", {M::always, false, "battery", false, {}, {}, {}, {}}, false,
       "On battery, only while agents work"},
      {"always, other power", {M::always, false, "Battery", false, {}, {}, {}, {}}, false, "May sleep when idle"},
      {"always, battery allowed", {M::always, true, "battery", false, {}, {}, {}, {}}, false, "May sleep when idle"},
  };
  // Both sides are optionals, so no line at all differs from an empty one.
  for (const Case& c : cases) EXPECT_EQ(c.status.line(c.paused, now), c.line) << c.name;
}

}  // namespace
}  // namespace VabeKit
