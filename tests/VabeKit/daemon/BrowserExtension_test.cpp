/*
 * Pins the browser table, the lookups built on it, and the extension's ids and store address, by
 * comparing results with literals. The table test fixes rows and order together, and the family
 * lookup shows that order again when several channels share a brand. Brand text as a browser
 * reports it then passes through name shortening and through the matching of running apps. Last
 * come the ids, which decide where an extension came from, and the listing address with its
 * fallback.
 */
#include "VabeKit/daemon/BrowserExtension.h"

#include <gtest/gtest.h>

#include "VabeKit/daemon/BrowserExtensionStatus.h"

namespace VabeKit {
namespace {

// Reduces rows to their keys, in the order given, so a family comparison checks order as well as
// membership.
std::vector<std::string> keysOf(const std::vector<ChromiumBrowser>& rows) {
  std::vector<std::string> keys;
  for (const auto& row : rows) keys.push_back(row.key);
  return keys;
}

TEST(ChromiumBrowser, TheTable) {
  const std::vector<ChromiumBrowser> expected{
      {"chrome", "com.google.Chrome", "chrome://extensions"},
      {"chrome-beta", "com.google.Chrome.beta", "chrome://extensions"},
      {"chrome-dev", "com.google.Chrome.dev", "chrome://extensions"},
      {"chrome-canary", "com.google.Chrome.canary", "chrome://extensions"},
      {"chrome-for-testing", "com.google.chrome.for.testing", "chrome://extensions"},
      {"chromium", "org.chromium.Chromium", "chrome://extensions"},
      {"edge", "com.microsoft.edgemac", "edge://extensions"},
      {"edge-beta", "com.microsoft.edgemac.Beta", "edge://extensions"},
      {"edge-dev", "com.microsoft.edgemac.Dev", "edge://extensions"},
      {"edge-canary", "com.microsoft.edgemac.Canary", "edge://extensions"},
      {"brave", "com.brave.Browser", "brave://extensions"},
      {"brave-beta", "com.brave.Browser.beta", "brave://extensions"},
      {"brave-nightly", "com.brave.Browser.nightly", "brave://extensions"},
      {"vivaldi", "com.vivaldi.Vivaldi", "vivaldi://extensions"},
  };
  // Compares whole vectors: an added, removed or moved row fails here, as does a bundle id that
  // differs only in case.
  EXPECT_EQ(ChromiumBrowser::all(), expected);
}

TEST(ChromiumBrowser, Lookups) {
  EXPECT_EQ(ChromiumBrowser::withKey("edge-dev")->bundleId, "com.microsoft.edgemac.Dev");
  // Keys match case for case, while the bundle id lookups below ignore case and still hand back
  // the table's own row.
  EXPECT_EQ(ChromiumBrowser::withKey("Chrome"), std::nullopt);
  EXPECT_EQ(ChromiumBrowser::withBundleId("COM.GOOGLE.CHROME")->key, "chrome");
  EXPECT_EQ(ChromiumBrowser::withBundleId("com.google.Chrome.for.testing")->key, "chrome-for-testing");
  EXPECT_EQ(ChromiumBrowser::withBundleId("com.apple.Safari"), std::nullopt);

  // A brand must match a family name exactly: "Brave" finds three channels, but "Brave Browser"
  // finds none. An unknown or blank brand gives an empty list, not an error.
  const std::pair<const char*, std::vector<std::string>> families[] = {
      {"Google Chrome", {"chrome", "chrome-beta", "chrome-dev", "chrome-canary", "chrome-for-testing"}},
      {"Chromium", {"chromium"}},
      {"Brave", {"brave", "brave-beta", "brave-nightly"}},
      {"Microsoft Edge", {"edge", "edge-beta", "edge-dev", "edge-canary"}},
      {"Brave Browser", {}},
      {"  ", {}},
      {"Vivaldi", {"vivaldi"}},
  };
  for (const auto& [brand, keys] : families) EXPECT_EQ(keysOf(ChromiumBrowser::familyOfBrand(brand)), keys) << brand;
}

TEST(ChromiumBrowser, ShortNames) {
  // Trimming comes first, then one leading "Google " or "Microsoft " is dropped, case for case. So
  // "\tGoogle  Chrome" loses the tab and the prefix with a single space, and the second space
  // stays. Wide and no-break spaces are trimmed too, but a newline is not.
  const std::pair<const char*, const char*> cases[] = {
      {"  Google Chrome ", "Chrome"},   {"Microsoft Edge", "Edge"},        {"Brave Browser", "Brave Browser"},
      {"google chrome", "google chrome"}, {"   ", ""},                      {"\tGoogle  Chrome", " Chrome"},
      {"Google Microsoft Edge", "Microsoft Edge"}, {"\u3000Vivaldi\u00A0", "Vivaldi"}, {"Chrome\n", "Chrome\n"},
  };
  for (const auto& [brand, name] : cases) EXPECT_EQ(ChromiumBrowser::shortName(brand), name) << brand;
}

TEST(ChromiumBrowser, RunningAppOfAConnectedBrowser) {
  using App = ChromiumBrowser::RunningApp;
  const std::vector<App> running{{"com.apple.Safari", "17"}, {"com.google.Chrome", "126.0.1"},
                                 {"com.google.Chrome.beta", "127.0.2"}};
  // The version picks between channels of one family: 127.0.2 selects the beta. With an unknown
  // version, or none, the result falls back to the plain Chrome entry.
  EXPECT_EQ(ChromiumBrowser::appFor({"Google Chrome", "127.0.2"}, running), running[2]);
  EXPECT_EQ(ChromiumBrowser::appFor({"Google Chrome", "999"}, running), running[1]);
  EXPECT_EQ(ChromiumBrowser::appFor({"Google Chrome", std::nullopt}, running), running[1]);
  // The family is a condition of its own: the beta runs as 127.0.2 too, yet it is no answer for
  // Edge.
  EXPECT_EQ(ChromiumBrowser::appFor({"Microsoft Edge", "127.0.2"}, running), std::nullopt);
  const std::vector<App> upperCase{{"COM.GOOGLE.CHROME", std::nullopt}};
  // The match ignores the case of the bundle id, and the app comes back spelled as it was in the
  // running list.
  EXPECT_EQ(ChromiumBrowser::appFor({"Google Chrome", "1"}, upperCase), upperCase[0]);
}

TEST(VabeExtension, IdentifiersAndSources) {
  EXPECT_EQ(VabeExtension::storeId, "hcdkbnopalfmgeijhkpbacndfegolmip");
  EXPECT_EQ(VabeExtension::developerId, "mokfajdpbnhecglikmpoadbfjhengckl");
  EXPECT_EQ(VabeExtension::listingOverrideKey, "extensionListingUrl");

  using Source = VabeExtension::Source;
  EXPECT_EQ(VabeExtension::sourceOf("hcdkbnopalfmgeijhkpbacndfegolmip"), Source::store);
  EXPECT_EQ(VabeExtension::sourceOf("mokfajdpbnhecglikmpoadbfjhengckl"), Source::developer);
  // Ids compare case for case, so the store id in capitals counts as an unknown one, and unknown
  // ids belong to the owner.
  EXPECT_EQ(VabeExtension::sourceOf("HCDKBNOPALFMGEIJHKPBACNDFEGOLMIP"), Source::owner);
  EXPECT_EQ(Source(Source::store).title(), "Chrome Web Store");
  EXPECT_EQ(Source(Source::developer).title(), "Developer build");
  EXPECT_EQ(Source(Source::owner).title(), "From vabe.json");
}

TEST(VabeExtension, StoreListing) {
  const std::string storePage = "https://chromewebstore.google.com/detail/hcdkbnopalfmgeijhkpbacndfegolmip";
  EXPECT_EQ(VabeExtension::listingURL("abc")->absoluteString(), "https://chromewebstore.google.com/detail/abc");
  EXPECT_EQ(VabeExtension::listingURL("a b"), std::nullopt);

  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, storePage},
      {"  https://example.com/vabe \t", "https://example.com/vabe"},
      {"HTTPS://example.com/x", "https://example.com/x"},
      {"http://example.com/x", storePage},
      {"chrome://extensions", storePage},
      {"https:///path-only", storePage},
      {"", storePage},
      {"not a url", storePage},
      {"https://exa mple.com", storePage},
  };
  for (const auto& [override, url] : cases) {
    auto listing = VabeExtension::listing(override);
    ASSERT_TRUE(listing) << override.value_or("-");
    EXPECT_EQ(listing->absoluteString(), url) << override.value_or("-");
  }
}

}  // namespace
}  // namespace VabeKit
