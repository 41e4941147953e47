/*
 * Reads the daemon's keep-awake report and reduces it to one line of text. fromJSON fills the
 * fields leniently, and line then tries its conditions in a fixed order: no mode, a current hold,
 * a pause, an error, the battery restriction, and last the idle text. The caller passes the time
 * in, so the same report, pause flag and time give the same line.
 */
#include "VabeKit/daemon/KeepAwake.h"

#include <cmath>
#include <cstdint>

#include "VabeKit/JSONShape.h"
#include "VabeKit/model/DriveDigest.h"

namespace VabeKit {

std::optional<KeepAwakeMode> KeepAwakeMode::make(std::string_view rawValue) noexcept {
  if (rawValue == "working") return KeepAwakeMode(working);
  if (rawValue == "always") return KeepAwakeMode(always);
  return std::nullopt;
}

const std::array<KeepAwakeMode, 2>& KeepAwakeMode::allCases() noexcept {
  static const std::array<KeepAwakeMode, 2> all{working, always};
  return all;
}

// Must give the words make accepts, so that a stored mode reads back as the same one.
std::string_view KeepAwakeMode::rawValue() const noexcept { return value_ == working ? "working" : "always"; }

std::string_view KeepAwakeMode::title() const noexcept {
  return value_ == working ? "While Agents Work" : "Always";
}

KeepAwakeStatus KeepAwakeStatus::fromJSON(const nlohmann::json& value) {
  KeepAwakeStatus status;
  // An unknown mode word leaves the mode empty, and line then gives none whatever the other fields
  // say.
  if (auto mode = lenient<std::string>(value, "mode")) status.mode = KeepAwakeMode::make(*mode);
  status.onBattery = lenient<bool>(value, "onBattery").value_or(false);
  status.power = lenient<std::string>(value, "power");
  status.holding = lenient<bool>(value, "holding").value_or(false);
  status.reason = lenient<std::string>(value, "reason");
  status.until = lenient<std::string>(value, "until");
  status.error = lenient<std::string>(value, "error");
  status.note = lenient<std::string>(value, "note");
  return status;
}

namespace {

// "Awake, N min left": whole minutes rounded up, never fewer than one, so a
// hold whose end has just passed still reads as a minute.
std::string minutesLeftLine(platform::Date now, platform::Date until) {
  // 90 s give ceil(1.5) = 2 minutes; 30 s, 0 s and an end in the past all come out below 2 and
  // show 1.
  const double minutes = std::ceil((until - now).count() / 60.0);
  const std::int64_t shown = minutes < 2 ? 1 : static_cast<std::int64_t>(minutes);
  return "Awake, " + std::to_string(shown) + " min left";
}

}  // namespace

std::optional<std::string> KeepAwakeStatus::line(bool paused, platform::Date now) const {
  if (!mode) return std::nullopt;
  // A hold is reported before a pause or an error, so neither shows while the machine is held
  // awake.
  if (holding) {
    if (reason == "work") return "Awake, agent working";
    if (reason == "after_work") {
      const auto end = until ? ISO8601::parse(*until) : std::nullopt;
      if (!end) return "Awake, agent done";
      return minutesLeftLine(now, *end);
    }
    return onBattery ? "Always awake" : "Awake on power";
  }
  if (paused) return "Paused";
  if (error) return "Can't keep awake: " + *error;
  if (*mode == KeepAwakeMode::always && !onBattery && power == "battery") return "On battery, only while agents work";
  return "May sleep when idle";
}

}  // namespace VabeKit
