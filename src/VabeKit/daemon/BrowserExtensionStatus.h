#pragma once
// The daemon's report on its bridge to the Vabe extension in the user's
// browsers (the "browserExtension" member of its status), and what the app
// derives from it. Reading is lenient: a member that cannot be read takes its
// default, a list element that cannot be read is left out, and reading never
// fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VabeKit/daemon/BrowserExtension.h"
#include "platform/foundation/Date.h"

namespace VabeKit {

// A browser as the extension reports it.
struct BrowserExtensionBrowserInfo {
  std::string name;                    // the brand, "Google Chrome"
  std::optional<std::string> version;  // "126.0.6478.127"

  static BrowserExtensionBrowserInfo fromJSON(const nlohmann::json& value);  // "name" required
  // The short name and the major version when it is all digits: "Chrome 126".
  std::string label() const;

  bool operator==(const BrowserExtensionBrowserInfo&) const = default;
};

struct BrowserExtensionStatus {
  using BrowserInfo = BrowserExtensionBrowserInfo;

  // The extension at the far end of a connection.
  struct ExtensionInfo {
    std::string id;
    std::optional<std::string> version;

    static ExtensionInfo fromJSON(const nlohmann::json& value);  // "id" required
    bool operator==(const ExtensionInfo&) const = default;
  };

  // One open connection from an extension instance (one per browser profile).
  struct Connection {
    std::string instance;                        // sessions name it
    std::optional<ExtensionInfo> extensionInfo;  // JSON key "extension"
    BrowserInfo browser;
    std::optional<std::string> connectedAt;  // ISO 8601

    static Connection fromJSON(const nlohmann::json& value);  // "browser" required
    // "Vabe extension 1.4.0", with " (Developer build)" or " (From vabe.json)"
    // for any extension but the released one.
    std::string extensionLine() const;
    std::optional<platform::Date> connectedSince() const;
    bool operator==(const Connection&) const = default;
  };

  // A connection attempt the daemon refused.
  struct Refusal {
    std::optional<std::string> at;  // ISO 8601
    std::string code;
    std::string message;
    std::optional<BrowserInfo> browser;

    static Refusal fromJSON(const nlohmann::json& value);  // "code" and "message" required
    std::optional<platform::Date> date() const;
    bool operator==(const Refusal&) const = default;
  };

  class ManifestState {
   public:
    enum Value { registered, failed, removed, other };
    constexpr ManifestState(Value value) noexcept : value_(value) {}
    // A raw value outside "registered", "failed", "removed" and "other" reads as `other`.
    explicit ManifestState(std::string_view rawValue) noexcept;
    constexpr operator Value() const noexcept { return value_; }
    std::string_view rawValue() const noexcept;
    std::string_view title() const noexcept;  // "Registered", "Not registered", "Removed", "Unknown"

   private:
    Value value_;
  };

  class PolicyEffect {
   public:
    enum Value { blocksExtension, blocksHost, userHostsOff, blocksDebugger, other };
    constexpr PolicyEffect(Value value) noexcept : value_(value) {}
    // A raw value outside the known effects reads as `other`.
    explicit PolicyEffect(std::string_view rawValue) noexcept;
    constexpr operator Value() const noexcept { return value_; }
    std::string_view rawValue() const noexcept;
    // Whether the policy keeps the extension from linking to the daemon.
    bool stopsTheLink() const noexcept;

   private:
    Value value_;
  };

  // The daemon's registration with one browser.
  struct Manifest {
    std::string browser;  // a browser table key, "chrome"
    std::string name;     // "Google Chrome"; the key when the daemon gives none
    ManifestState state = ManifestState::other;
    std::optional<std::string> path;
    std::optional<std::string> error;

    static Manifest fromJSON(const nlohmann::json& value);  // "browser" required
    bool operator==(const Manifest&) const = default;
  };

  // A browser policy that affects the extension.
  struct Policy {
    std::string browser;  // compared with Manifest::browser
    std::string name;     // the key when the daemon gives none
    std::string policy;
    PolicyEffect effect = PolicyEffect::other;
    std::string detail;

    static Policy fromJSON(const nlohmann::json& value);  // "browser" and "detail" required
    bool operator==(const Policy&) const = default;
  };

  // An agent's session in a connected browser.
  struct AgentSession {
    std::string instance;  // the connection it uses
    std::string session;
    std::string label;
    std::int64_t tabs = 0;
    bool driving = false;  // the agent is driving the browser now

    static AgentSession fromJSON(const nlohmann::json& value);  // "session" required
    // The label, or "An agent" when it is empty.
    std::string name() const;
    bool operator==(const AgentSession&) const = default;
  };

  // Where the bridge stands.
  class State {
   public:
    enum class Kind { connected, waiting, notRegistering, notListening, blocked, noBrowser };

    // `browsers`: the short names of the connected browsers; `profiles`: the connections.
    static State connected(std::vector<std::string> browsers, std::int64_t profiles);
    // The registrations in which the extension may still connect.
    static State waiting(std::vector<Manifest> browsers);
    static State notRegistering(std::string reason);
    static State notListening(std::string error);
    static State blocked();
    static State noBrowser();

    Kind kind() const noexcept { return kind_; }
    const std::vector<std::string>& browsers() const noexcept { return browsers_; }  // connected
    std::int64_t profiles() const noexcept { return profiles_; }                     // connected
    const std::vector<Manifest>& manifests() const noexcept { return manifests_; }   // waiting
    const std::string& text() const noexcept { return text_; }  // notRegistering, notListening

    // The status word: "Connected to Chrome, Edge (3 profiles)", "Waiting for
    // Chrome", "Not registered", "Not taking connections", "Blocked by policy",
    // "No browser found".
    std::string word() const;
    std::string description() const;
    bool operator==(const State&) const = default;

   private:
    explicit State(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::vector<std::string> browsers_;
    std::int64_t profiles_ = 0;
    std::vector<Manifest> manifests_;
    std::string text_;
  };

  bool listening = false;                     // the daemon takes connections from the extension
  std::optional<std::string> error;           // the daemon's error about the bridge
  std::vector<std::string> allowedIds;        // extension ids the daemon accepts
  std::vector<Connection> connected;          // open connections, one per browser profile
  std::optional<Refusal> lastRefusal;         // the last attempt the daemon refused
  std::vector<Manifest> manifests;            // the daemon's registration with each browser
  std::optional<std::string> notRegistering;  // why the daemon does not register, when it does not
  std::vector<Policy> policies;               // browser policies that affect the extension
  bool stopped = false;                       // stopped until the user resumes it
  std::vector<AgentSession> sessions;         // agents' sessions in connected browsers

  // Never fails: a value that is no object gives the report of defaults.
  static BrowserExtensionStatus fromJSON(const nlohmann::json& value);

  // None when the bridge has nothing to show.
  std::optional<State> state() const;
  // An error, a reason for not registering, any policy, or a failed registration.
  bool hasTrouble() const;
  // Whether the settings show the browser section.
  bool showsInSettings() const;
  // Whether the developer build's id is allowed.
  bool trustsDeveloperBuild() const;
  // The browser of the connection `session` uses.
  std::optional<BrowserInfo> browserOf(const AgentSession& session) const;

  bool operator==(const BrowserExtensionStatus&) const = default;
};

}  // namespace VabeKit
