/*
 * Checks the bytes that stand for a place in the sync: an epoch, a mode and a position, written as
 * JSON and read back with make(). Bytes that do not decode give nullopt rather than an exception.
 * The decimal parser is tested here too and follows the same rule.
 */
#include "VabeKit/sync/DriveSyncAnchor.h"

#include <gtest/gtest.h>

using namespace VabeKit;
using Mode = DriveSyncAnchor::Mode;

TEST(DriveSyncAnchor, EncodesWithSortedKeysAndReadsBack) {
  DriveSyncAnchor anchor{"E", Mode::list, 3};
  EXPECT_EQ(stringFromData(anchor.data()), R"({"epoch":"E","mode":"list","position":3})");
  EXPECT_EQ(DriveSyncAnchor::make(anchor.data()), anchor);

  // The extremes must survive unchanged; passing through a double would round INT64_MAX.
  for (std::int64_t position : {INT64_MIN, std::int64_t{-5}, std::int64_t{0}, INT64_MAX}) {
    DriveSyncAnchor other{"3F2504E0-4F89-11D3-9A0C-0305E82C3301", Mode::feed, position};
    EXPECT_EQ(DriveSyncAnchor::make(other.data()), other) << position;
  }
}

TEST(DriveSyncAnchor, AnEpochThatIsNotUtf8EncodesAsNoBytes) {
  // JSON text must be UTF-8, so encoding fails, and the caller sees that as empty data, not as an
  // exception.
  EXPECT_TRUE((DriveSyncAnchor{"\xff", Mode::feed, 1}.data().empty()));
}

TEST(DriveSyncAnchor, DecodingRefusesAnythingButTheThreeTypedKeys) {
  struct Case {
    const char* json;
    std::optional<DriveSyncAnchor> expected;
  };
  // The position must be an integer token within 64 bits: 3.0 is refused although its value is
  // whole, and so is one above INT64_MAX. Mode names are case-sensitive, while extra keys are
  // ignored.
  const Case cases[] = {
      {R"({"epoch":"E","mode":"feed","position":42})", DriveSyncAnchor{"E", Mode::feed, 42}},
      {R"({"position":-1,"mode":"list","epoch":"E","extra":[1]})", DriveSyncAnchor{"E", Mode::list, -1}},
      {R"({"epoch":"E","mode":"feed","position":9223372036854775807})", DriveSyncAnchor{"E", Mode::feed, INT64_MAX}},
      {R"({"epoch":"E","mode":"tree","position":3})", std::nullopt},
      {R"({"epoch":"E","mode":"feed"})", std::nullopt},
      {R"({"epoch":"E","mode":"Feed","position":3})", std::nullopt},
      {R"({"epoch":1,"mode":"feed","position":3})", std::nullopt},
      {R"({"epoch":"E","mode":"feed","position":"3"})", std::nullopt},
      {R"({"epoch":"E","mode":"feed","position":3.0})", std::nullopt},
      {R"({"epoch":"E","mode":"feed","position":9223372036854775808})", std::nullopt},
      {R"({"epoch":"E","mode":"feed","position":null})", std::nullopt},
      {R"(["E","feed",3])", std::nullopt},
      {R"({"epoch":"E","mode":"feed","position":3)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveSyncAnchor::make(dataFromString(c.json)), c.expected) << c.json;
}

TEST(ParseDecimalInt64, SignDigitsAndRange) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  // INT64_MIN must parse although its digits without the sign exceed INT64_MAX, so the sign has to
  // be applied while accumulating, or the range checked with it. One sign at most is allowed, and
  // the whole text must be used.
  const Case cases[] = {
      {"12", 12},   {"+5", 5},   {"-5", -5},  {"007", 7},
      {"9223372036854775807", INT64_MAX},     {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},  {"12a", std::nullopt},
      {"", std::nullopt},  {"+", std::nullopt}, {"-", std::nullopt}, {"+-5", std::nullopt},
      {"--5", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDecimalInt64(c.text), c.expected) << '"' << c.text << '"';
}
