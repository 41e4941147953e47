/*
 * Checks how a query becomes a map: escapes and plus signs are decoded, empty pieces skipped, and
 * the first of repeated names wins, even when empty.
 */
#include "platform/net/LoopbackRedirect.h"

#include <gtest/gtest.h>

TEST(LoopbackRedirect, QueryItems) {
  using Items = std::map<std::string, std::string>;
  EXPECT_EQ(platform::queryItems(""), Items{});
  EXPECT_EQ(platform::queryItems("code=a%2Bb+c&state=x%26y"), (Items{{"code", "a+b c"}, {"state", "x&y"}}));
  EXPECT_EQ(platform::queryItems("flag&state=&state=second"), (Items{{"flag", ""}, {"state", ""}}));
  EXPECT_EQ(platform::queryItems("&&error=access_denied&"), (Items{{"error", "access_denied"}}));
}
