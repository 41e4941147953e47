/*
 * Checks how a moment turns into calendar components in named and fixed-offset zones, and which
 * zones cannot be made. The factories that may refuse return an optional, so the tests look at
 * that before they use the zone.
 */
#include "platform/foundation/TimeZone.h"

#include <gtest/gtest.h>

using platform::TimeZone;

TEST(TimeZone, ComponentsInNamedAndFixedZones) {
  // Half an hour before midnight UTC, so that zones to the east land on the next day: Kathmandu,
  // 5:45 ahead, reads 05:15 on the 8th.
  const platform::Date lateEvening = platform::dateFromSeconds(1741390200);  // 2025-03-07 23:30:00 UTC
  struct Case { std::optional<TimeZone> zone; TimeZone::Components expected; } cases[] = {
      {TimeZone::gmt(), {2025, 3, 7, 23, 30, 0}},
      {TimeZone::withSecondsFromGMT(3600), {2025, 3, 8, 0, 30, 0}},
      {TimeZone::withSecondsFromGMT(-5 * 3600 - 1800), {2025, 3, 7, 18, 0, 0}},
      {TimeZone::withIdentifier("Europe/Berlin"), {2025, 3, 8, 0, 30, 0}},
      {TimeZone::withIdentifier("America/New_York"), {2025, 3, 7, 18, 30, 0}},
      {TimeZone::withIdentifier("Asia/Kathmandu"), {2025, 3, 8, 5, 15, 0}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.zone.has_value());
    EXPECT_EQ(c.zone->componentsOf(lateEvening), c.expected) << c.zone->identifier();
  }
  // Daylight saving time counts: Berlin is two hours ahead in July.
  EXPECT_EQ(TimeZone::withIdentifier("Europe/Berlin")->secondsFromGMTAt(platform::dateFromSeconds(1751328000)), 7200);
}

TEST(TimeZone, RefusesUnknownZones) {
  EXPECT_FALSE(TimeZone::withIdentifier("Nowhere/Special").has_value());
  EXPECT_FALSE(TimeZone::withIdentifier("").has_value());
  EXPECT_FALSE(TimeZone::withSecondsFromGMT(19 * 3600).has_value());
  EXPECT_FALSE(TimeZone::current().identifier().empty());
}
