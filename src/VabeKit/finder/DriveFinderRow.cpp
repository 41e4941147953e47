/*
 * Derives what the settings row shows from three inputs: phase, signedIn and wanted. Nothing is
 * cached, so the switch, texts and action agree as long as they are read from the same row value.
 * Each switch lists every Kind without a default; the return after it covers only values outside
 * the enum.
 */
#include "VabeKit/finder/DriveFinderRow.h"

namespace VabeKit {

using Kind = DriveFinderRow::Phase::Kind;

std::string DriveFinderRow::Phase::description() const {
  switch (kind) {
    case Kind::failed: return "failed: " + text;
    case Kind::off: return "off";
    case Kind::turningOn: return "turning on";
    case Kind::on: return "on";
    case Kind::turningOff: return "turning off";
  }
  return {};
}

std::string DriveFinderRow::title(Action action) {
  switch (action) {
    case Action::showInFinder: return "Show in Finder";
    case Action::retry: return "Try Again";
    case Action::signIn: return "Sign In\u2026";
  }
  return {};
}

bool DriveFinderRow::isOn() const {
  switch (phase.kind) {
    case Kind::turningOn:
    case Kind::on: return true;
    // A failure alone does not tell which way the user was going: after a failed turn-on with
    // `wanted` true the switch stays on, and with `wanted` false it shows off.
    case Kind::failed: return wanted;
    case Kind::off:
    case Kind::turningOff: return false;
  }
  return false;
}

std::string DriveFinderRow::trailingText() const {
  switch (phase.kind) {
    case Kind::off: return "";
    case Kind::turningOn: return "Turning on\u2026";
    case Kind::on: return "In Finder";
    case Kind::turningOff: return "Turning off\u2026";
    case Kind::failed: return "Not working";
  }
  return {};
}

std::optional<std::string> DriveFinderRow::detail() const {
  if (phase.kind == Kind::failed) return phase.text;
  // The phase test matters: a signed-out user whose phase is on gets no hint, and a failure shows
  // its own text instead.
  if (phase.kind == Kind::off && !signedIn) return "Sign in to Quillmere to see your Drive in Finder.";
  return std::nullopt;
}

bool DriveFinderRow::detailIsWarning() const { return phase.kind == Kind::failed; }

std::optional<DriveFinderRow::Action> DriveFinderRow::action() const {
  switch (phase.kind) {
    case Kind::off: return signedIn ? std::nullopt : std::optional(Action::signIn);
    case Kind::on: return Action::showInFinder;
    // Retrying needs a session, so a signed-out user is offered sign-in first. While turning on or
    // off there is no action.
    case Kind::failed: return signedIn ? Action::retry : Action::signIn;
    case Kind::turningOn:
    case Kind::turningOff: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace VabeKit
