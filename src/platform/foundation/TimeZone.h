#pragma once
// A time zone for calendar fields of a date: a named zone (IANA identifier)
// or a fixed offset from GMT, read through ICU's Gregorian calendar.
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"

namespace platform {

class TimeZone {
 public:
  struct Components {
    int year, month, day, hour, minute, second;
    bool operator==(const Components&) const = default;
  };

  // The zone this process runs in (TZ, else the system's setting).
  static TimeZone current();
  // An IANA identifier ("Europe/Berlin", "UTC") or a custom offset id ("GMT+01:00"); nothing when unknown.
  static std::optional<TimeZone> withIdentifier(std::string_view identifier);
  // A fixed offset east of GMT; nothing beyond 18 hours either way.
  static std::optional<TimeZone> withSecondsFromGMT(int seconds);
  static TimeZone gmt();

  const std::string& identifier() const { return identifier_; }
  // Gregorian year, month (1-12), day, hour (0-23), minute and second of `date` in this zone.
  Components componentsOf(Date date) const;
  // The zone's offset from GMT at `date`, in seconds, daylight saving included.
  int secondsFromGMTAt(Date date) const;

  bool operator==(const TimeZone&) const = default;

 private:
  explicit TimeZone(std::string identifier) : identifier_(std::move(identifier)) {}
  std::string identifier_;
};

}  // namespace platform
