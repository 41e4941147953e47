/*
 * Turns the daemon's status and the worker's state word into one kind, and that kind into the
 * texts and symbol for display. The conditions are tried from the most decisive down, so the first
 * match hides those below it. Title, detail, symbol and pause check are then answered from the
 * stored kind and payload alone, without going back to the status. A new kind needs a case in each
 * switch here and a decision on whether it can be paused.
 */
#include "VabeKit/daemon/DeviceState.h"

namespace VabeKit {

// Order decides: a missing device gives notVabed even when the worker says "revoked", and a
// revoked link beats a pause. An absent workerState equals neither word, so then only the status
// counts.
DeviceState DeviceState::of(const std::optional<DaemonStatus>& status, const std::optional<std::string>& workerState) {
  if (!status) return daemonStopped();
  if (!status->device) return notVabed();
  const DaemonStatus::Link& link = status->link;
  if (workerState == "revoked" || link.state == "revoked") return revoked();
  if (status->paused == true || workerState == "paused") return paused();
  if (link.state == "connected") return connected();
  if (link.state == "idle" || link.state == "connecting" || link.state == "waiting") {
    // Before the first attempt an old error says nothing about this link.
    return reconnecting(link.attempts >= 1 ? link.lastError : std::nullopt);
  }
  if (link.state == "sleeping") return offline("said goodbye for sleep");
  if (link.state == "stopped") return offline("vabed is stopping");
  if (link.state == "replaced") return offline("another computer connected as this device");
  if (link.state == "refused") return offline(link.lastError.value_or("Quillmere refused the link"));
  // A link state not named above is shown as it stands when there is no error: "draining" gives
  // offline("draining").
  return offline(link.lastError.value_or(link.state));
}

std::string DeviceState::title() const {
  switch (kind_) {
    case Kind::reconnecting: return "Reconnecting\u2026";
    case Kind::offline: return "Offline";
    case Kind::daemonStopped: return "vabed is not running";
    case Kind::notVabed: return "Not vabed yet";
    case Kind::connected: return "Connected";
    case Kind::paused: return "Paused";
    case Kind::revoked: return "Revoked";
  }
  return {};
}

std::optional<std::string> DeviceState::detail() const {
  switch (kind_) {
    case Kind::reconnecting:
    case Kind::offline: return payload_;
    case Kind::daemonStopped: return "Start it to let your agents reach this machine.";
    case Kind::notVabed: return "Vabe this machine to your Quillmere org to begin.";
    case Kind::connected: return std::nullopt;
    case Kind::paused: return "Your agents' calls to this machine are refused until you resume.";
    case Kind::revoked: return "This machine's credential was revoked. Vabe it again to reconnect.";
  }
  return std::nullopt;
}

std::string DeviceState::symbol() const {
  switch (kind_) {
    case Kind::reconnecting: return "arrow.triangle.2.circlepath.circle";
    case Kind::offline:
    case Kind::daemonStopped: return "link.circle";
    case Kind::notVabed: return "link.badge.plus";
    case Kind::connected: return "link.circle.fill";
    case Kind::paused: return "pause.circle";
    case Kind::revoked: return "xmark.circle";
  }
  return {};
}

// True for paused as well, so a caller has to look at the kind to tell a pause from a resume.
bool DeviceState::canPause() const noexcept {
  return kind_ != Kind::daemonStopped && kind_ != Kind::notVabed && kind_ != Kind::revoked;
}

// A missing detail is written as "nil", giving reconnecting(nil).
std::string DeviceState::description() const {
  switch (kind_) {
    case Kind::reconnecting: return "reconnecting(" + payload_.value_or("nil") + ")";
    case Kind::offline: return "offline(" + payload_.value_or("") + ")";
    case Kind::daemonStopped: return "daemonStopped";
    case Kind::notVabed: return "notVabed";
    case Kind::connected: return "connected";
    case Kind::paused: return "paused";
    case Kind::revoked: return "revoked";
  }
  return {};
}

}  // namespace VabeKit
