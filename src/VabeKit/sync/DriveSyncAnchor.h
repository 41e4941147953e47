#pragma once
// The token the File Provider system keeps between change requests: the
// store's history (epoch), how the next request finds changes (mode), and
// where it starts (position).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VabeKit/Data.h"

namespace VabeKit {

struct DriveSyncAnchor {
  enum class Mode { feed, list };

  std::string epoch;
  Mode mode = Mode::list;
  // In feed mode the feed position the next request reads from; in list mode
  // the number of the full listing that made the anchor.
  std::int64_t position = 0;

  bool operator==(const DriveSyncAnchor&) const = default;

  // {"epoch":"E","mode":"feed","position":42}: sorted keys, no whitespace.
  // Empty bytes when the anchor cannot be encoded (an epoch that is not UTF-8).
  Data data() const;

  // Absent for anything but an object with a string "epoch", a known "mode"
  // and an integer "position" in the 64-bit range; other keys are ignored.
  static std::optional<DriveSyncAnchor> make(const Data& bytes);

  static std::string_view rawValue(Mode mode);
  static std::optional<Mode> modeFromRawValue(std::string_view text);
};

// A decimal 64-bit signed integer: an optional sign, then digits only.
std::optional<std::int64_t> parseDecimalInt64(std::string_view text);

}  // namespace VabeKit
