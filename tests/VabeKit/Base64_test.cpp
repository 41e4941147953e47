#include "VabeKit/Base64.h"

#include <gtest/gtest.h>

using namespace VabeKit;

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encoded(std::string_view(plain)), encoded);
    EXPECT_EQ(base64Decoded(encoded), dataFromString(plain)) << encoded;
  }
}

TEST(Base64, UrlSafeFormWithoutPadding) {
  const std::string bytes("\xfb\xff\xfe\x3e", 4);
  EXPECT_EQ(base64Encoded(bytes), "+//+Pg==");
  EXPECT_EQ(base64url(bytes), "-__-Pg");
  EXPECT_EQ(base64url(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(base64url(std::string_view("")), "");
}

TEST(Base64, StrictDecoding) {
  for (const char* text : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm 9v", "Zm9v====", "Zg=a", "Z===", "====", "-_-_", "Zm9\x80"}) {
    EXPECT_FALSE(base64Decoded(text)) << text;
  }
  EXPECT_FALSE(base64Decoded(std::string_view("Zm9\0", 4)));
  const std::string all(reinterpret_cast<const char*>(u8"\x00\x01\x02"), 3);
  EXPECT_EQ(base64Decoded(base64Encoded(all)), dataFromString(all));
}
