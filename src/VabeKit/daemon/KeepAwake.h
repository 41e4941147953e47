#pragma once
// Keep-awake: the mode the user chooses (kept in the configuration file), the
// daemon's report of what it is doing about it, and the one line the app shows.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/foundation/Date.h"

namespace VabeKit {

class KeepAwakeMode {
 public:
  enum Value { working, always };

  constexpr KeepAwakeMode(Value value) noexcept : value_(value) {}
  // The mode whose raw value is exactly `rawValue`; none for any other text.
  static std::optional<KeepAwakeMode> make(std::string_view rawValue) noexcept;
  static const std::array<KeepAwakeMode, 2>& allCases() noexcept;

  constexpr operator Value() const noexcept { return value_; }
  std::string_view rawValue() const noexcept;  // "working", "always"
  std::string_view title() const noexcept;     // "While Agents Work", "Always"

 private:
  Value value_;
};

// The "keepAwake" report of the daemon's status.
struct KeepAwakeStatus {
  std::optional<KeepAwakeMode> mode;  // absent when the daemon reports none
  bool onBattery = false;             // keeping awake applies on battery power too
  std::optional<std::string> power;   // the power source; "battery" on battery power
  bool holding = false;               // the daemon holds the machine awake now
  std::optional<std::string> reason;  // "work", or "after_work" for a while after
  std::optional<std::string> until;   // when an "after_work" hold ends (ISO 8601)
  std::optional<std::string> error;   // why keeping awake failed
  std::optional<std::string> note;    // a further remark the line does not use

  // Reads the report member by member: whatever cannot be read takes its
  // default, and a value that is no object gives the report of defaults.
  // Never fails.
  static KeepAwakeStatus fromJSON(const nlohmann::json& value);

  // The status line, or none when the daemon reports no mode. `paused` is
  // whether the daemon is paused; it matters only when nothing is held.
  std::optional<std::string> line(bool paused, platform::Date now) const;

  bool operator==(const KeepAwakeStatus&) const = default;
};

}  // namespace VabeKit

template <>
struct std::hash<VabeKit::KeepAwakeMode> {
  std::size_t operator()(VabeKit::KeepAwakeMode mode) const noexcept {
    return std::hash<int>()(static_cast<int>(static_cast<VabeKit::KeepAwakeMode::Value>(mode)));
  }
};
