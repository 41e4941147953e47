#pragma once
// The Drive in Finder row of the app's settings: a switch, a short trailing text, an
// optional detail (a warning when something went wrong) and an optional action, all
// derived from the phase, whether the user is signed in, and whether the user wants
// the feature on.
#include <optional>
#include <string>

namespace VabeKit {

struct DriveFinderRow {
  // Where Drive in Finder stands. The controller gives off, on and failed; turningOn and
  // turningOff are for the host to show while a flow runs.
  struct Phase {
    enum class Kind { failed, off, turningOn, on, turningOff };
    Kind kind = Kind::off;
    std::string text;  // failed: for the user

    static Phase failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static Phase off() { return {Kind::off, {}}; }
    static Phase turningOn() { return {Kind::turningOn, {}}; }
    static Phase on() { return {Kind::on, {}}; }
    static Phase turningOff() { return {Kind::turningOff, {}}; }

    bool operator==(const Phase&) const = default;
    std::string description() const;  // "on", "failed: <text>", ...
  };

  enum class Action { showInFinder, retry, signIn };
  // "Show in Finder", "Try Again", "Sign In…"
  static std::string title(Action action);

  Phase phase;
  bool signedIn = false;
  bool wanted = false;

  bool isOn() const;
  std::string trailingText() const;
  std::optional<std::string> detail() const;
  bool detailIsWarning() const;
  std::optional<Action> action() const;

  bool operator==(const DriveFinderRow&) const = default;
};

}  // namespace VabeKit
