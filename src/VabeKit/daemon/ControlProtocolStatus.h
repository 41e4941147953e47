#pragma once
// The daemon's answer to "status": the running daemon, the device it runs as,
// its link to the service, its tool providers and a few optional reports.
//
// Read strictly: a missing required key, a value of the wrong kind (optional
// ones included) or a nested record that breaks its own rules fails the whole
// record with JSONShapeError. Two exceptions: a provider's fix and limit that
// cannot be read become absent, and the browser-extension, keep-awake and
// machine reports never fail (they read leniently).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VabeKit/JSONShape.h"
#include "VabeKit/daemon/BrowserExtensionStatus.h"
#include "VabeKit/daemon/DeviceStateProviderKind.h"
#include "VabeKit/daemon/KeepAwake.h"
#include "VabeKit/daemon/MachineSymbol.h"

namespace VabeKit {

// The action that would repair a provider.
class ProviderFix {
 public:
  // A macOS privacy permission.
  class Grant {
   public:
    enum Value { accessibility, screenRecording };
    constexpr Grant(Value value) noexcept : value_(value) {}
    // "accessibility" or "screen_recording", exactly; none for any other text.
    static std::optional<Grant> make(std::string_view rawValue) noexcept;
    constexpr operator Value() const noexcept { return value_; }
    std::string_view rawValue() const noexcept;
    std::string_view name() const noexcept;  // "Accessibility", "Screen Recording"
    // The System Settings privacy pane of the grant, as the URL text the app
    // opens ("x-apple.systempreferences:...?Privacy_Accessibility").
    std::string settingsURL() const;

   private:
    Value value_;
  };

  enum class Kind { permission, roots, browserResume };

  static ProviderFix permission(Grant grant) { return ProviderFix(Kind::permission, grant); }
  static ProviderFix roots() { return ProviderFix(Kind::roots, std::nullopt); }
  static ProviderFix browserResume() { return ProviderFix(Kind::browserResume, std::nullopt); }

  // {"kind": "permission", "grant": "accessibility"}, {"kind": "roots"},
  // {"kind": "browser_resume"}. An unknown kind or grant throws JSONShapeError
  // "unknown fix <kind>" / "unknown grant <grant>".
  static ProviderFix fromJSON(const nlohmann::json& value);

  Kind kind() const noexcept { return kind_; }
  const std::optional<Grant>& grant() const noexcept { return grant_; }  // only for `permission`
  // "Open System Settings", "Choose Folders\u2026", "Resume".
  std::string actionTitle() const;
  std::string description() const;
  bool operator==(const ProviderFix&) const = default;

 private:
  ProviderFix(Kind kind, std::optional<Grant> grant) : kind_(kind), grant_(grant) {}
  Kind kind_;
  std::optional<Grant> grant_;
};

// A limit the operating system puts on a provider.
class ProviderLimit {
 public:
  enum Value { osBlocked };
  constexpr ProviderLimit(Value value) noexcept : value_(value) {}
  // Only "os_blocked" is a limit.
  static std::optional<ProviderLimit> make(std::string_view rawValue) noexcept;
  constexpr operator Value() const noexcept { return value_; }
  std::string_view rawValue() const noexcept { return "os_blocked"; }
  std::string_view stateWord() const noexcept { return "blocked by macOS"; }

 private:
  Value value_;
};

struct DaemonStatus {
  // The device the daemon runs as.
  struct Device {
    std::string id;
    std::string slug;
    std::string name;

    static Device fromJSON(const nlohmann::json& value);
    bool operator==(const Device&) const = default;
  };

  // The daemon's link to the service.
  struct Link {
    std::string state;  // "connected", "waiting", "revoked", ... (see DeviceState); others kept as they come
    std::string since;
    std::optional<std::string> url;
    std::int64_t attempts = 0;  // connection attempts
    std::optional<std::string> lastError;
    std::optional<std::string> retryAt;

    static Link fromJSON(const nlohmann::json& value);
    bool operator==(const Link&) const = default;
  };

  // One tool provider.
  struct Provider {
    std::string id;     // a ProviderKind's raw value, or "mcp:<server>"
    std::string state;  // "ready", "starting", "disabled", "unavailable", ...
    std::optional<std::string> detail;
    std::int64_t tools = 0;
    std::optional<ProviderFix> fix;      // absent when it cannot be read
    std::optional<ProviderLimit> limit;  // absent unless exactly "os_blocked"

    static Provider fromJSON(const nlohmann::json& value);

    // The texts of the provider's row in the app (DeviceStateProviderRow.cpp).
    std::string stateText() const;                 // "3 tools", "starting\u2026", "off", ...
    std::optional<std::string> detailText() const;
    std::string trailingText() const;
    bool detailIsWarning() const;

    bool operator==(const Provider&) const = default;
  };

  struct Notifications {
    bool approvals = false;
    bool showing = false;

    static Notifications fromJSON(const nlohmann::json& value);
    bool operator==(const Notifications&) const = default;
  };

  std::int64_t pid = 0;
  std::string version;
  std::string startedAt;  // as the daemon wrote it
  std::string config;
  std::optional<std::string> configError;
  std::optional<Device> device;  // absent until this machine is vabed
  std::string origin;
  Link link;
  std::vector<Provider> providers;
  std::int64_t tools = 0;
  std::optional<bool> paused;
  std::optional<Notifications> notifications;
  std::optional<std::int64_t> subscribers;
  std::optional<BrowserExtensionStatus> browserExtension;
  std::optional<KeepAwakeStatus> keepAwake;
  std::optional<HostMachine> machine;

  // Throws JSONShapeError when the record cannot be read.
  static DaemonStatus fromJSON(const nlohmann::json& value);

  // The first provider whose id is exactly the kind's raw value ("mcp:<server>"
  // ids are never the `mcp` provider here).
  std::optional<Provider> provider(ProviderKind kind) const;

  bool operator==(const DaemonStatus&) const = default;
};

}  // namespace VabeKit
