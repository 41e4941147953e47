#include "VabeKit/PercentEncoding.h"

#include <gtest/gtest.h>

using namespace VabeKit;

TEST(PercentEncoding, UrlPathSet) {
  EXPECT_EQ(percentEncodedForURLPath("AZaz09-._~!$&'()*+,;=:@/"), "AZaz09-._~!$&'()*+,;=:@/");
  EXPECT_EQ(percentEncodedForURLPath("a b?#%[]\"<>\\^`{|}"), "a%20b%3F%23%25%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D");
  EXPECT_EQ(percentEncodedForURLPath("Zoë"), "Zo%C3%AB");
  EXPECT_EQ(percentEncodedForURLPath(std::string("\xff\n", 2)), "%FF%0A");
}

TEST(PercentEncoding, FormSet) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},
      {"a=b&c", "a%3Db%26c"},
      {"/?#:@!$'()*,;", "%2F%3F%23%3A%40%21%24%27%28%29%2A%2C%3B"},
      {"http://127.0.0.1:9/cb", "http%3A%2F%2F127.0.0.1%3A9%2Fcb"},
      {"Zoë Ω ½ é", "Zoë%20Ω%20½%20é"},  // letters, numbers and combining marks stay raw
      {"😀", "%F0%9F%98%80"},              // a symbol
      {"\xff", "%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percentEncodedForForm(c.text), c.encoded) << c.text;
}

TEST(PercentEncoding, QueryValueSet) {
  EXPECT_EQ(percentEncodedForQueryValue("http://127.0.0.1:53682/callback"), "http://127.0.0.1:53682/callback");
  EXPECT_EQ(percentEncodedForQueryValue("a b&c=d+e#f"), "a%20b%26c%3Dd%2Be%23f");
  EXPECT_EQ(percentEncodedForQueryValue("~._-!$'()*,;:@/?"), "~._-!$'()*,;:@/?");
  EXPECT_EQ(percentEncodedForQueryValue("é%"), "%C3%A9%25");
}
