#pragma once
// The settings row of the browser provider: the provider's own row joined with
// the daemon's browser-extension report, with a hint sentence and at most one
// button.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VabeKit/daemon/BrowserExtensionStatus.h"
#include "VabeKit/daemon/ControlProtocolStatus.h"
#include "platform/net/URL.h"

namespace VabeKit {

struct BrowserRow {
  // The row's one button.
  class Action {
   public:
    enum class Kind { fix, addExtension, copyExtensionsPage, showAgentWindow };

    // Add the extension from `listing` to `browser` (a short name); `bundleId`
    // when the browser is in the browser table.
    struct AddExtension {
      platform::URL listing;
      std::string browser;
      std::optional<std::string> bundleId;
      bool operator==(const AddExtension&) const = default;
    };
    // Copy the browser's extensions page, for loading the developer build.
    struct CopyExtensionsPage {
      std::string page;
      std::string browser;
      bool operator==(const CopyExtensionsPage&) const = default;
    };
    // Show the window of the agents driving the browser.
    struct ShowAgentWindow {
      std::vector<BrowserExtensionStatus::AgentSession> sessions;
      bool operator==(const ShowAgentWindow&) const = default;
    };
    using Payload = std::variant<ProviderFix, AddExtension, CopyExtensionsPage, ShowAgentWindow>;

    static Action fix(ProviderFix fix) { return Action(std::move(fix)); }
    static Action addExtension(platform::URL listing, std::string browser, std::optional<std::string> bundleId) {
      return Action(AddExtension{std::move(listing), std::move(browser), std::move(bundleId)});
    }
    static Action copyExtensionsPage(std::string page, std::string browser) {
      return Action(CopyExtensionsPage{std::move(page), std::move(browser)});
    }
    static Action showAgentWindow(std::vector<BrowserExtensionStatus::AgentSession> sessions) {
      return Action(ShowAgentWindow{std::move(sessions)});
    }

    Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
    const Payload& payload() const noexcept { return payload_; }
    // "Open System Settings", "Add to Chrome\u2026", "Copy chrome://extensions",
    // "Show agent window\u2026", ...
    std::string title() const;
    std::string description() const;
    bool operator==(const Action&) const = default;

   private:
    explicit Action(Payload payload) : payload_(std::move(payload)) {}
    Payload payload_;
  };

  std::string trailingText;           // the short status at the row's end
  std::optional<std::string> detail;  // the line under the row's title
  bool detailIsWarning = false;
  std::optional<std::string> hint;    // what happens, or what to do
  std::optional<Action> action;

  // `provider`: the browser provider of the status; `extensionStatus`: its
  // browser-extension report; `listing`: the store listing to offer;
  // `defaultBrowser`: the bundle id of the user's default browser.
  static BrowserRow of(const std::optional<DaemonStatus::Provider>& provider,
                       const std::optional<BrowserExtensionStatus>& extensionStatus,
                       const std::optional<platform::URL>& listing, const std::optional<std::string>& defaultBrowser);

  bool operator==(const BrowserRow&) const = default;
};

// Who drives which browsers: "An agent is using Chrome.", "3 agents are using
// Chrome, Edge and Brave.", with each session's browser found among the
// connections of `status`.
std::string drivingHint(const std::vector<BrowserExtensionStatus::AgentSession>& sessions,
                        const BrowserExtensionStatus& status);

}  // namespace VabeKit
