#pragma once
// The Vabe browser extension's identity, and the Chromium-family browsers it
// runs in.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/URL.h"

namespace VabeKit {

struct BrowserExtensionBrowserInfo;  // BrowserExtensionStatus::BrowserInfo

namespace VabeExtension {

// The released extension's id in the Chrome Web Store.
inline constexpr std::optional<std::string_view> storeId{"hcdkbnopalfmgeijhkpbacndfegolmip"};
// The id of the unpacked developer build.
inline constexpr std::string_view developerId = "mokfajdpbnhecglikmpoadbfjhengckl";
// The setting whose value, when present, replaces the store listing.
inline constexpr std::string_view listingOverrideKey = "extensionListingUrl";
// Where the store's detail pages live: <origin>/detail/<id>.
inline constexpr std::string_view storeOrigin = "https://chromewebstore.google.com";

// Where an allowed extension id comes from.
class Source {
 public:
  enum Value { store, developer, owner };
  constexpr Source(Value value) noexcept : value_(value) {}
  constexpr operator Value() const noexcept { return value_; }
  // "Chrome Web Store", "Developer build", "From vabe.json".
  std::string_view title() const noexcept;

 private:
  Value value_;
};

// The store's detail page of `id`; none when it does not make a URL.
std::optional<platform::URL> listingURL(std::string_view id);
// The listing to offer: `override` (trimmed of spaces and tabs) when it is an
// https URL with a host, else the store page of the released extension.
std::optional<platform::URL> listing(const std::optional<std::string>& override);
// `store` for the released id, `developer` for the developer build's, `owner` for
// any other (compared exactly).
Source sourceOf(std::string_view id) noexcept;

}  // namespace VabeExtension

// One row of the table of known Chromium-family browsers.
struct ChromiumBrowser {
  std::string key;             // "chrome-beta"
  std::string bundleId;        // "com.google.Chrome.beta"
  std::string extensionsPage;  // "chrome://extensions"

  // A running browser application.
  struct RunningApp {
    std::string bundleId;
    std::optional<std::string> version;
    bool operator==(const RunningApp&) const = default;
  };

  // The fourteen known browsers, Chrome's channels first.
  static const std::vector<ChromiumBrowser>& all();
  // The row with exactly this key.
  static std::optional<ChromiumBrowser> withKey(std::string_view key);
  // The row with this bundle id, letter case ignored.
  static std::optional<ChromiumBrowser> withBundleId(std::string_view bundleId);
  // The rows of a brand: those whose key is the brand's short name in lower case,
  // or begins with it and "-" ("Google Chrome" gives chrome and its channels).
  static std::vector<ChromiumBrowser> familyOfBrand(std::string_view brand);
  // The brand as the app names it: spaces and tabs trimmed, then a leading
  // "Google " or else "Microsoft " dropped ("Google Chrome" is "Chrome").
  static std::string shortName(std::string_view brand);
  // Which of `running` is the connected browser: a running app of its brand,
  // preferring the one at the browser's version.
  static std::optional<RunningApp> appFor(const BrowserExtensionBrowserInfo& browser,
                                          const std::vector<RunningApp>& among);

  bool operator==(const ChromiumBrowser&) const = default;
};

}  // namespace VabeKit
