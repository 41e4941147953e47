/*
 * Builds the daemon's status record from JSON, nested records included, and maps the wire words
 * for fixes, grants and limits to typed values and display texts. DaemonStatus::fromJSON drives
 * the reading and passes each nested object to that type's own fromJSON. An exception from a
 * nested read leaves through the top call, so no half-filled status is returned. Provider is where
 * this is softened: its fix and limit are read leniently.
 */
#include "VabeKit/daemon/ControlProtocolStatus.h"

#include "VabeKit/JSONShape.h"

namespace VabeKit {

using json = nlohmann::json;

std::optional<ProviderFix::Grant> ProviderFix::Grant::make(std::string_view rawValue) noexcept {
  if (rawValue == "accessibility") return Grant(accessibility);
  if (rawValue == "screen_recording") return Grant(screenRecording);
  return std::nullopt;
}

std::string_view ProviderFix::Grant::rawValue() const noexcept {
  // Grant has two values, so "not accessibility" means screen recording here and in the two
  // functions below; a third value would need its own branch in all three, and in make().
  return value_ == accessibility ? "accessibility" : "screen_recording";
}

std::string_view ProviderFix::Grant::name() const noexcept {
  return value_ == accessibility ? "Accessibility" : "Screen Recording";
}

std::string ProviderFix::Grant::settingsURL() const {
  // The pane's word differs from the wire word: "screen_recording" opens Privacy_ScreenCapture, so
  // the URL cannot be built from rawValue().
  return std::string("x-apple.systempreferences:com.apple.preference.security?") +
         (value_ == accessibility ? "Privacy_Accessibility" : "Privacy_ScreenCapture");
}

ProviderFix ProviderFix::fromJSON(const json& value) {
  const std::string kind = required<std::string>(value, "kind");
  if (kind == "permission") {
    // "grant" is read for this kind alone; on a "roots" or "browser_resume" fix the key is
    // ignored.
    const std::string grant = required<std::string>(value, "grant");
    if (auto known = Grant::make(grant)) return permission(*known);
    throw JSONShapeError::corrupted("grant", "unknown grant " + grant);
  }
  if (kind == "roots") return roots();
  if (kind == "browser_resume") return browserResume();
  throw JSONShapeError::corrupted("kind", "unknown fix " + kind);
}

std::string ProviderFix::actionTitle() const {
  switch (kind_) {
    case Kind::permission: return "Open System Settings";
    case Kind::roots: return "Choose Folders\u2026";
    case Kind::browserResume: return "Resume";
  }
  // Reached only if `kind_` holds none of the listed values. With no default case, compilers can
  // warn when a new Kind is left out of the switch.
  return {};
}

std::string ProviderFix::description() const {
  switch (kind_) {
    // The constructor is private and permission() passes a grant, so the empty text is just a
    // guard against dereferencing an empty optional.
    case Kind::permission: return "permission(" + std::string(grant_ ? grant_->rawValue() : "") + ")";
    case Kind::roots: return "roots";
    case Kind::browserResume: return "browserResume";
  }
  return {};
}

std::optional<ProviderLimit> ProviderLimit::make(std::string_view rawValue) noexcept {
  if (rawValue == "os_blocked") return ProviderLimit(osBlocked);
  return std::nullopt;
}

DaemonStatus::Device DaemonStatus::Device::fromJSON(const json& value) {
  // Filled by position, so the order must match the member order in the header; all three are
  // strings, and a swap would still compile.
  return {required<std::string>(value, "id"), required<std::string>(value, "slug"),
          required<std::string>(value, "name")};
}

DaemonStatus::Link DaemonStatus::Link::fromJSON(const json& value) {
  Link link;
  link.state = required<std::string>(value, "state");
  link.since = required<std::string>(value, "since");
  link.url = optional<std::string>(value, "url");
  link.attempts = required<std::int64_t>(value, "attempts");
  link.lastError = optional<std::string>(value, "lastError");
  link.retryAt = optional<std::string>(value, "retryAt");
  return link;
}

DaemonStatus::Provider DaemonStatus::Provider::fromJSON(const json& value) {
  Provider provider;
  provider.id = required<std::string>(value, "id");
  provider.state = required<std::string>(value, "state");
  provider.detail = optional<std::string>(value, "detail");
  provider.tools = required<std::int64_t>(value, "tools");
  // A fix or limit this app does not know must not hide the provider.
  provider.fix = lenientRecord(value, "fix", ProviderFix::fromJSON);
  // Two steps can leave the limit absent: the value is not text, or it is text other than
  // "os_blocked".
  if (auto limit = lenient<std::string>(value, "limit")) provider.limit = ProviderLimit::make(*limit);
  return provider;
}

DaemonStatus::Notifications DaemonStatus::Notifications::fromJSON(const json& value) {
  return {required<bool>(value, "approvals"), required<bool>(value, "showing")};
}

DaemonStatus DaemonStatus::fromJSON(const json& value) {
  DaemonStatus status;
  status.pid = required<std::int64_t>(value, "pid");
  status.version = required<std::string>(value, "version");
  status.startedAt = required<std::string>(value, "startedAt");
  status.config = required<std::string>(value, "config");
  status.configError = optional<std::string>(value, "configError");
  status.device = optionalRecord(value, "device", Device::fromJSON);
  status.origin = required<std::string>(value, "origin");
  // The link has no absent form: a missing "link" throws, whereas a missing "device" above leaves
  // an empty optional.
  status.link = Link::fromJSON(requiredValue(value, "link"));
  // One provider without, say, its "tools" count fails the whole status rather than being skipped.
  status.providers = everyElement(requiredValue(value, "providers"), "providers", Provider::fromJSON);
  status.tools = required<std::int64_t>(value, "tools");
  status.paused = optional<bool>(value, "paused");
  status.notifications = optionalRecord(value, "notifications", Notifications::fromJSON);
  status.subscribers = optional<std::int64_t>(value, "subscribers");
  status.browserExtension = optionalRecord(value, "browserExtension", BrowserExtensionStatus::fromJSON);
  status.keepAwake = optionalRecord(value, "keepAwake", KeepAwakeStatus::fromJSON);
  status.machine = optionalRecord(value, "machine", HostMachine::fromJSON);
  return status;
}

}  // namespace VabeKit
