#pragma once
// What the app shows for this machine: one state derived from the daemon's
// status (and the worker's state word the app passes), with its title, detail,
// symbol and whether a pause may be offered. The kinds of tool provider and
// the texts of their rows come with it (DeviceStateProviderKind.h,
// DaemonStatus::Provider).
#include <optional>
#include <string>

#include "VabeKit/daemon/ControlProtocolStatus.h"
#include "VabeKit/daemon/DeviceStateProviderKind.h"

namespace VabeKit {

class DeviceState {
 public:
  enum class Kind { reconnecting, offline, daemonStopped, notVabed, connected, paused, revoked };

  static DeviceState reconnecting(std::optional<std::string> detail) {
    return DeviceState(Kind::reconnecting, std::move(detail));
  }
  static DeviceState offline(std::string reason) { return DeviceState(Kind::offline, std::move(reason)); }
  static DeviceState daemonStopped() { return DeviceState(Kind::daemonStopped, std::nullopt); }
  static DeviceState notVabed() { return DeviceState(Kind::notVabed, std::nullopt); }
  static DeviceState connected() { return DeviceState(Kind::connected, std::nullopt); }
  static DeviceState paused() { return DeviceState(Kind::paused, std::nullopt); }
  static DeviceState revoked() { return DeviceState(Kind::revoked, std::nullopt); }

  // The machine's state. `status` is absent when no daemon answered;
  // `workerState` matters only as "revoked" or "paused".
  static DeviceState of(const std::optional<DaemonStatus>& status, const std::optional<std::string>& workerState);

  Kind kind() const noexcept { return kind_; }
  // The payload: the detail of `reconnecting` (may be absent), the reason of `offline`.
  const std::optional<std::string>& payload() const noexcept { return payload_; }

  std::string title() const;                // "Connected", "Reconnecting\u2026", ...
  std::optional<std::string> detail() const;
  std::string symbol() const;               // a system symbol name
  bool canPause() const noexcept;           // false for daemonStopped, notVabed and revoked
  std::string description() const;

  bool operator==(const DeviceState&) const = default;

 private:
  DeviceState(Kind kind, std::optional<std::string> payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::optional<std::string> payload_;
};

}  // namespace VabeKit
