/*
 * Pins how text is cut into lines and how its ends are trimmed. Both trimming functions take tabs
 * and Unicode spaces such as U+00A0, but only the second takes line breaks too.
 */
#include "VabeKit/TextLines.h"

#include <gtest/gtest.h>

using namespace VabeKit;

TEST(TextLines, CutsAtEveryLineBreak) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(lines(""), Lines{});
  EXPECT_EQ(lines("a"), Lines{"a"});
  EXPECT_EQ(lines("a\n"), Lines{"a"});
  EXPECT_EQ(lines("a\r\nb\rc\nd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(lines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(lines("a\r\rb"), (Lines{"a", "", "b"}));
  // The literal is split after \x0b and \x0c because a hex escape swallows every hex digit that
  // follows: unsplit, \x0bb would be one escape and the line "b" would be lost.
  EXPECT_EQ(lines("a\x0b" "b\x0c" "c\u0085d\u2028e\u2029f"), (Lines{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(lines("\xff\nx"), (Lines{"\xff", "x"}));  // ill-formed bytes stay in their line
}

TEST(TextLines, TrimsSpacesAndTabsOnly) {
  EXPECT_EQ(trimmingSpacesAndTabs(" \t x y \t "), "x y");
  EXPECT_EQ(trimmingSpacesAndTabs("\u00a0\u2003x\u3000"), "x");
  EXPECT_EQ(trimmingSpacesAndTabs("x\n"), "x\n");
  EXPECT_EQ(trimmingSpacesAndTabs("\nx"), "\nx");
  EXPECT_EQ(trimmingSpacesAndTabs(" \t "), "");
  EXPECT_EQ(trimmingSpacesAndTabs(""), "");
}

TEST(TextLines, TrimmingWhitespaceAndNewlinesTakesLineBreaksToo) {
  EXPECT_EQ(trimmingWhitespaceAndNewlines(" \t\r\n\v\f\u0085\u2028\u2029\u00a0x y\n\u3000"), "x y");
  EXPECT_EQ(trimmingWhitespaceAndNewlines("x\u200b"), "x\u200b");  // a zero-width space is no white space
  EXPECT_EQ(trimmingWhitespaceAndNewlines("\n\r\n"), "");
  EXPECT_EQ(trimmingWhitespaceAndNewlines("\xff "), "\xff");
}
