/*
 * Checks the addresses the program talks to: the production values, the overrides laid over them,
 * and the web page links built from the app origin. An override that is blank or has an unknown
 * key leaves the production value in place, and a link that cannot form a URL comes back empty.
 */
#include "VabeKit/service/SessionEnvironment.h"

#include <gtest/gtest.h>

using VabeKit::QuillmereEnvironment;

TEST(QuillmereEnvironment, ProductionIsSecureWithoutTrailingSlashes) {
  const auto production = QuillmereEnvironment::production();
  for (const auto& origin : {production.apiUrl, production.appUrl, production.workosApiUrl}) {
    EXPECT_TRUE(origin.starts_with("https://")) << origin;
    EXPECT_FALSE(origin.ends_with("/")) << origin;
  }
  EXPECT_TRUE(production.workosClientId.starts_with("client_"));
  // The prefix "client_" is 7 characters long, and 26 more follow it.
  EXPECT_EQ(production.workosClientId.size(), 7u + 26u);
}

TEST(QuillmereEnvironment, Overrides) {
  const auto production = QuillmereEnvironment::production();
  EXPECT_EQ(QuillmereEnvironment::withOverrides({}), production);

  // Spaces and tabs are trimmed from both ends, so " \t " becomes empty and is ignored. Keys must
  // match exactly in case, which is why "apiURL" has no effect.
  const auto changed = QuillmereEnvironment::withOverrides({{"apiUrl", " \thttp://127.0.0.1:9 \t"},
                                                            {"appUrl", "https://app.test\n"},
                                                            {"workosApiUrl", " \t "},
                                                            {"workosClientId", "client_X"},
                                                            {"apiURL", "https://ignored"},
                                                            {"other", "x"}});
  EXPECT_EQ(changed.apiUrl, "http://127.0.0.1:9");
  EXPECT_EQ(changed.appUrl, "https://app.test\n");  // line breaks are not trimmed
  EXPECT_EQ(changed.workosApiUrl, production.workosApiUrl);
  EXPECT_EQ(changed.workosClientId, "client_X");
  EXPECT_EQ(QuillmereEnvironment::withOverrides({{"apiURL", "https://x"}}), production);
}

TEST(QuillmereEnvironment, Pages) {
  QuillmereEnvironment environment = QuillmereEnvironment::production();
  // Both trailing slashes must go before a path is appended, as the links below show.
  environment.appUrl = "https://app.test//";
  auto text = [](const std::optional<platform::URL>& url) { return url ? url->absoluteString() : "<none>"; };
  EXPECT_EQ(text(environment.approvalPage("ap_1")), "https://app.test/approvals/ap_1");
  EXPECT_EQ(text(environment.approvalPage("a b")), "<none>");  // inserted unescaped, so not a URL
  EXPECT_EQ(text(environment.machinePage(std::nullopt)), "https://app.test/machines");
  EXPECT_EQ(text(environment.machinePage("")), "https://app.test/machines");
  // Unlike the approval id, a machine id is percent-encoded, though a slash in it is kept.
  EXPECT_EQ(text(environment.machinePage("mac one")), "https://app.test/machines/mac%20one");
  EXPECT_EQ(text(environment.machinePage("a/b")), "https://app.test/machines/a/b");
  environment.appUrl = "not a url";
  EXPECT_EQ(text(environment.machinePage("m")), "<none>");
  EXPECT_EQ(text(environment.approvalPage("ap")), "<none>");
}
