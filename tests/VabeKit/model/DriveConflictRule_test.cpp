/*
 * Tables of inputs and results pin three rules: the write condition that follows from the base
 * etag, when a delete may go ahead, and how a conflicted copy is named. The naming function takes
 * date, attempt and time zone as arguments, so results don't depend on the machine's clock or
 * zone.
 */
#include "VabeKit/model/DriveConflictRule.h"

#include <gtest/gtest.h>

using namespace VabeKit;
namespace R = VabeKit::DriveConflictRule;
using platform::TimeZone;

namespace {
const platform::Date morning = platform::dateFromSeconds(1741338300);      // 2025-03-07 09:05:00 UTC
const platform::Date lateEvening = platform::dateFromSeconds(1741390200);  // 2025-03-07 23:30:00 UTC
// 34 bytes, and right only for `morning` read in UTC at attempt 0 or 1; the length tests below
// subtract its size.
const std::string stampSuffix = " (conflicted copy 2025-03-07 0905)";
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
}  // namespace

TEST(DriveWriteCondition, ConditionFromBase) {
  EXPECT_EQ(R::condition(std::nullopt), DriveWriteCondition::absent());
  // An empty base counts as no base: the object must be absent, rather than match an empty etag.
  EXPECT_EQ(R::condition(""), DriveWriteCondition::absent());
  EXPECT_EQ(R::condition("abc"), DriveWriteCondition::etag("abc"));
  EXPECT_NE(DriveWriteCondition::etag("abc"), DriveWriteCondition::etag("abd"));
  EXPECT_NE(DriveWriteCondition::absent(), DriveWriteCondition::none());
}

TEST(DriveConflictRule, MayDelete) {
  using O = std::optional<std::string>;
  // With nothing on the server the base doesn't matter; otherwise the two must be equal, so a
  // missing or empty base refuses.
  struct Case { O base, server; bool may; } cases[] = {
      {std::nullopt, std::nullopt, true}, {"x", std::nullopt, true}, {"x", "x", true},
      {"x", "y", false},                  {"", "y", false},          {std::nullopt, "y", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(R::mayDelete(c.base, c.server), c.may) << c.base.value_or("-") << " " << c.server.value_or("-");
}

TEST(DriveConflictRule, CopyNames) {
  const TimeZone utc = TimeZone::gmt();
  // The attempt number shows from 2 on. The suffix goes before the last dot, but a leading dot
  // starts no extension.
  struct Case { std::string name; int attempt; std::string out; } cases[] = {
      {"report.docx", 1, "report" + stampSuffix + ".docx"},
      {"report.docx", 0, "report" + stampSuffix + ".docx"},
      {"report.docx", 2, "report (conflicted copy 2025-03-07 0905 2).docx"},
      {"report.docx", 3, "report (conflicted copy 2025-03-07 0905 3).docx"},
      {"Makefile", 1, "Makefile" + stampSuffix},
      {".profile", 1, ".profile" + stampSuffix},
      {"a.tar.gz", 1, "a.tar" + stampSuffix + ".gz"},
      {"x." + std::string(63, 'e'), 1, "x" + stampSuffix + "." + std::string(63, 'e')},  // 64-byte extension kept
      {"x." + std::string(64, 'e'), 1, "x." + std::string(64, 'e') + stampSuffix},      // 65 bytes: part of the base
  };
  for (const auto& c : cases) EXPECT_EQ(R::copyNameFor(c.name, morning, c.attempt, utc), c.out) << c.name;
}

TEST(DriveConflictRule, CopyNameDateInTheGivenZone) {
  // 23:30 UTC is already 00:30 the next day one hour east, so the date must be converted along
  // with the time.
  EXPECT_EQ(R::copyNameFor("a.txt", lateEvening, 1, *TimeZone::withSecondsFromGMT(3600)),
            "a (conflicted copy 2025-03-08 0030).txt");
  EXPECT_EQ(R::copyNameFor("a.txt", lateEvening, 1, *TimeZone::withIdentifier("America/Los_Angeles")),
            "a (conflicted copy 2025-03-07 1530).txt");
  EXPECT_EQ(R::copyNameFor("a.txt", lateEvening, 1, TimeZone::gmt()), "a (conflicted copy 2025-03-07 2330).txt");
}

TEST(DriveConflictRule, CopyNameKeepsWithin255BytesByWholeCharacters) {
  const TimeZone utc = TimeZone::gmt();
  // 255 - 34 - 4 = 217 bytes. The family emoji is one visible character of 18 bytes, so 217 / 18
  // keeps 12 of them, 216 bytes, and the name ends at 254.
  const std::size_t room = 255 - stampSuffix.size() - 4;  // for the base beside ".txt"
  const std::string eAcute = "\xC3\xA9";
  struct Case { std::string base, ext, keptBase; } cases[] = {
      {std::string(250, 'a'), ".txt", std::string(room, 'a')},
      // One byte short of room for the last é: the whole é goes, leaving 254 bytes.
      {std::string(room - 1, 'a') + repeat(eAcute, 10), ".txt", std::string(room - 1, 'a')},
      {repeat(family, 20), ".txt", repeat(family, static_cast<int>(room / family.size()))},
      // A too-long extension is cut from its end like any base.
      {std::string(200, 'b') + "." + std::string(64, 'e'), "",
       std::string(200, 'b') + "." + std::string(255 - stampSuffix.size() - 201, 'e')},
  };
  for (const auto& c : cases) {
    const std::string out = R::copyNameFor(c.base + c.ext, morning, 1, utc);
    EXPECT_EQ(out, c.keptBase + stampSuffix + c.ext);
    EXPECT_LE(out.size(), 255u);
  }
  // Single-byte characters leave no gap, so the limit must be filled exactly; the bound in the
  // loop alone would accept a name cut too short.
  EXPECT_EQ(R::copyNameFor(std::string(250, 'a') + ".txt", morning, 1, utc).size(), 255u);
}
