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
