/*
 * Checks when a running daemon must give way to us, judged by its version and start time, our own
 * version and a date to compare the start with. Two versions that parse and differ settle the
 * answer; otherwise a daemon started before that date gives way. The first two tests pin the
 * parsing and ordering that this decision rests on. The tests share no state and work on fixed
 * texts.
 */
#include "VabeKit/daemon/DaemonHandover.h"

#include <gtest/gtest.h>

#include "VabeKit/model/DriveDigest.h"

namespace VabeKit {
namespace {

// The parse result is dereferenced unchecked, so pass only texts that ISO8601::parse accepts.
platform::Date at(const char* text) { return *ISO8601::parse(text); }

TEST(SemanticVersion, ReadsValidTextsAndRefusesTheRest) {
  const auto version = SemanticVersion::make("1.22.333-rc.1.x-y+build.7");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->core, (std::vector<std::int64_t>{1, 22, 333}));
  // Only the first hyphen opens the prerelease, so x-y stays one identifier.
  EXPECT_EQ(version->prerelease, (std::vector<std::string>{"rc", "1", "x-y"}));

  // 9223372036854775807 is the largest std::int64_t and still fits. A leading zero is allowed in
  // build metadata (0.01) and beside a letter (0a).
  for (const char* valid : {"0.0.0", "1.2.3-0", "1.2.3-x-y", "1.2.3-0a", "9223372036854775807.0.0", "1.2.3+0.01",
                            "1.2.3-a+b-c"})
    EXPECT_TRUE(SemanticVersion::make(valid)) << valid;
  // One above the std::int64_t maximum is refused, not wrapped. Nothing is trimmed here either: a
  // leading blank or a trailing line feed makes the text invalid.
  for (const char* invalid :
       {"", "01.2.3", "1.2", "1.2.3.4", "1.2.3-01", "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3+a+b", "v1.2.3", " 1.2.3",
        "1.2.3\n", "9223372036854775808.0.0", "1..3", "1.2.-3", "+1.2.3", "1.2.3-a_b", "1.2.3+a.", "-1.2.3",
        "1.2.3-\xC3\xA9", "1.2.3\xC2\xA0"})
    EXPECT_FALSE(SemanticVersion::make(invalid)) << invalid;
}

TEST(SemanticVersion, PrecedenceFollowsTheRules) {
  const auto v = [](const char* text) { return *SemanticVersion::make(text); };
  // Each is lower than the next.
  const char* ascending[] = {"1.2.3-alpha",  "1.2.3-alpha.1",  "1.2.3-alpha.beta", "1.2.3-beta",
                             "1.2.3-beta.2", "1.2.3-beta.11",  "1.2.3-rc.1",       "1.2.3",
                             "1.2.4-0",      "1.2.4",          "1.10.0",           "2.0.0",
                             "10.0.0",       "9223372036854775807.0.0"};
  // Neighbours are compared in both directions, so the loop stops one short of the end to keep i +
  // 1 in range.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_FALSE(v(ascending[i + 1]) < v(ascending[i])) << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
  EXPECT_FALSE(v("1.2.3") < v("1.2.3-rc.1"));
  // Numeric identifiers compare by value at any length; build metadata is dropped.
  EXPECT_LT(v("1.0.0-99999999999999999999998"), v("1.0.0-99999999999999999999999"));
  EXPECT_LT(v("1.0.0-99999999999999999999999"), v("1.0.0-a"));
  // Equality has to agree with the ordering: versions that differ only in build metadata are equal
  // and neither is lower.
  EXPECT_EQ(v("1.2.3+build.1"), v("1.2.3+build.2"));
  EXPECT_FALSE(v("1.2.3+build.1") < v("1.2.3+build.2"));
  EXPECT_LE(v("1.2.3+build.1"), v("1.2.3+build.2"));
  EXPECT_GE(v("1.2.3+build.1"), v("1.2.3+build.2"));
  EXPECT_LT(v("1.2.3-B"), v("1.2.3-a"));  // ASCII order: capitals first
}

TEST(DaemonHandover, VersionsDecideWhenBothReadAndDiffer) {
  // The two start dates lie years to either side of this one, so age alone says true for old and
  // false for young. Rows decided by version carry the date that would give the opposite answer.
  const platform::Date written = at("2025-03-07T12:00:00Z");
  const char* old = "2020-01-01T00:00:00Z";
  const char* young = "2030-01-01T00:00:00Z";
  struct Case {
    const char* daemon;
    const char* startedAt;
    const char* ours;
    bool givesWay;
  };
  // A start time that cannot be read, such as "yesterday" or an empty text, leaves the daemon in
  // place.
  const Case cases[] = {
      // The daemon's version loses its white space and line breaks; then the versions decide alone.
      {"1.2.3\n", young, "1.2.4", true},
      {" \t1.2.3\r\n\xE2\x80\xA8", young, "1.2.4", true},
      {"1.2.4", old, "1.2.3", false},
      {"1.2.3-rc.1", young, "1.2.3", true},
      {"1.2.3", old, "1.2.3-rc.1", false},
      // Our own version is read as it stands: with a blank it does not parse, so age decides.
      {"1.2.3", young, " 1.2.4", false},
      {"1.2.3", old, " 1.2.4", true},
      // Equal versions (build metadata aside), or one that does not parse: age decides.
      {"1.2.3+build.1", old, "1.2.3+build.2", true},
      {"1.2.3+build.1", young, "1.2.3+build.2", false},
      {"dev", old, "1.2.3", true},
      {"dev", young, "1.2.3", false},
      {"dev", "yesterday", "1.2.3", false},
      {"1.2.3", "", "1.2.3", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DaemonHandover::mustGiveWay(c.daemon, c.startedAt, c.ours, written), c.givesWay)
        << c.daemon << " / " << c.startedAt << " / " << c.ours;
}

TEST(DaemonHandover, AgeRuleIsStrictAndReadsBothDateForms) {
  const platform::Date written = at("2025-03-07T12:00:00Z");
  // A start in the same second as the date is not older, so the daemon stays.
  EXPECT_FALSE(DaemonHandover::mustGiveWay("dev", "2025-03-07T12:00:00Z", "dev", written));
  EXPECT_TRUE(DaemonHandover::mustGiveWay("dev", "2025-03-07T11:59:59Z", "dev", written));
  EXPECT_TRUE(DaemonHandover::mustGiveWay("dev", "2025-03-07T11:59:59.500Z", "dev", written));
  EXPECT_FALSE(DaemonHandover::mustGiveWay("dev", "2025-03-07T12:00:00.250Z", "dev", written));
  // With its offset applied this is 11:59:59 UTC, one second before the date, although the clock
  // reading looks later.
  EXPECT_TRUE(DaemonHandover::mustGiveWay("1.0.0", "2025-03-07T13:59:59+02:00", "1.0.0", written));
}

}  // namespace
}  // namespace VabeKit
