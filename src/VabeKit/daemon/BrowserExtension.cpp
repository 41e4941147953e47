/*
 * Answers where the browser extension is listed, where an installed copy came from, and which
 * Chromium browser a key, bundle id or brand name stands for. The browser lookups all read the one
 * fixed table in `ChromiumBrowser::all`. To find the running application behind a connected
 * browser, `appFor` shortens the brand, collects the table rows of that family, and matches their
 * bundle ids against the running applications.
 */
#include "VabeKit/daemon/BrowserExtension.h"

#include <unordered_set>

#include "VabeKit/TextLines.h"
#include "VabeKit/daemon/BrowserExtensionStatus.h"
#include "VabeKit/model/DriveText.h"
#include "platform/net/URLRules.h"

namespace VabeKit {

std::string_view VabeExtension::Source::title() const noexcept {
  switch (value_) {
    case store: return "Chrome Web Store";
    case developer: return "Developer build";
    case owner: return "From vabe.json";
  }
  // Reached only by a value outside the three cases; it reads as the owner's.
  return "From vabe.json";
}

std::optional<platform::URL> VabeExtension::listingURL(std::string_view id) {
  std::string page(storeOrigin);
  page += "/detail/";
  page += id;
  return platform::acceptedURL(page);
}

// An override that does not parse or is not https is passed over without an error, and the store
// page is used instead. Without a store id there is then no listing.
std::optional<platform::URL> VabeExtension::listing(const std::optional<std::string>& override) {
  if (override) {
    // The parsed scheme is in lower case, so "HTTPS://..." is accepted as well.
    auto url = platform::acceptedURL(trimmingSpacesAndTabs(*override));
    if (url && url->scheme() == "https") return url;
  }
  if (!storeId) return std::nullopt;
  return listingURL(*storeId);
}

// Ids are compared exactly, and one that is neither the store's nor the developer's counts as the
// owner's.
VabeExtension::Source VabeExtension::sourceOf(std::string_view id) noexcept {
  if (storeId && id == *storeId) return Source::store;
  if (id == developerId) return Source::developer;
  return Source::owner;
}

// `familyOfBrand` relies on the form of the keys: the short brand name in lower case, alone or
// followed by "-" and a channel. A new row must keep to it.
const std::vector<ChromiumBrowser>& ChromiumBrowser::all() {
  static const std::vector<ChromiumBrowser> table{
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
  return table;
}

std::optional<ChromiumBrowser> ChromiumBrowser::withKey(std::string_view key) {
  for (const ChromiumBrowser& row : all()) {
    if (row.key == key) return row;
  }
  return std::nullopt;
}

std::optional<ChromiumBrowser> ChromiumBrowser::withBundleId(std::string_view bundleId) {
  // Both sides are case-folded, so "com.google.chrome" finds "com.google.Chrome"; `withKey` above
  // compares exactly.
  const std::string folded = DriveText::caseFold(bundleId);
  for (const ChromiumBrowser& row : all()) {
    if (DriveText::caseFold(row.bundleId) == folded) return row;
  }
  return std::nullopt;
}

std::vector<ChromiumBrowser> ChromiumBrowser::familyOfBrand(std::string_view brand) {
  const std::string name = DriveText::lowercased(shortName(brand));
  // The hyphen keeps families apart. "Google Chrome" becomes "chrome" and takes "chrome" and
  // "chrome-beta", but not "chromium".
  const std::string channelPrefix = name + "-";
  std::vector<ChromiumBrowser> family;
  for (const ChromiumBrowser& row : all()) {
    if (row.key == name || row.key.starts_with(channelPrefix)) family.push_back(row);
  }
  return family;
}

std::string ChromiumBrowser::shortName(std::string_view brand) {
  std::string_view name = trimmingSpacesAndTabs(brand);
  // At most one maker's name is removed, and only in this exact spelling with its space:
  // "Microsoft Edge" becomes "Edge", while "Chromium" stays whole.
  if (name.starts_with("Google ")) name.remove_prefix(7);
  else if (name.starts_with("Microsoft ")) name.remove_prefix(10);
  return std::string(name);
}

std::optional<ChromiumBrowser::RunningApp> ChromiumBrowser::appFor(const BrowserExtensionBrowserInfo& browser,
                                                                   const std::vector<RunningApp>& among) {
  std::unordered_set<std::string> bundleIds;
  // A brand names the family but not the channel, so the ids of every channel are candidates. An
  // unknown brand leaves the set empty and no application matches.
  for (const ChromiumBrowser& row : familyOfBrand(browser.name)) bundleIds.insert(DriveText::lowercased(row.bundleId));
  std::optional<RunningApp> first;
  for (const RunningApp& app : among) {
    if (!bundleIds.contains(DriveText::lowercased(app.bundleId))) continue;
    // With Chrome and Chrome Beta both running, the version tells them apart. An exact match
    // returns at once, even after an earlier candidate was noted.
    if (browser.version && app.version == browser.version) return app;
    // The fallback is the earliest family member in the order of `among`, used when no version was
    // reported or none agrees.
    if (!first) first = app;
  }
  return first;
}

}  // namespace VabeKit
