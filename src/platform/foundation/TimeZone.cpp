/*
 * Works out calendar fields and GMT offsets for a date by asking ICU. A TimeZone holds nothing but
 * its identifier; the factories settle that text, and componentsOf and secondsFromGMTAt each open
 * a fresh calendar from it, read their fields and close it again. ICU errors while reading a date
 * throw std::runtime_error, whereas the factories answer with nothing or with GMT.
 */
#include "platform/foundation/TimeZone.h"

#include <unicode/ucal.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace platform {
namespace {

// Widens byte by byte, which is correct for ASCII alone; withIdentifier turns away other bytes
// before it calls this.
std::u16string wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string narrow(const UChar* text, int32_t length) {
  std::string out;
  out.reserve(static_cast<std::size_t>(length));
  for (int32_t i = 0; i < length; ++i) out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return out;
}

[[noreturn]] void fail(const char* what, UErrorCode status) {
  throw std::runtime_error(std::string("time zone: ") + what + ": " + u_errorName(status));
}

struct CloseCalendar {
  void operator()(UCalendar* calendar) const noexcept { ucal_close(calendar); }
};
using Calendar = std::unique_ptr<UCalendar, CloseCalendar>;

Calendar calendarAt(const std::string& identifier, Date date) {
  const std::u16string id = wide(identifier);
  UErrorCode status = U_ZERO_ERROR;
  Calendar calendar(ucal_open(id.data(), static_cast<int32_t>(id.size()), "en_US_POSIX", UCAL_GREGORIAN, &status));
  // The status is checked after each step, since ICU functions do nothing when handed a status
  // that already holds a failure.
  if (U_FAILURE(status)) fail("calendar", status);
  // Whole seconds toward the past, so 09:05:59.9 stays in minute 05.
  ucal_setMillis(calendar.get(), std::floor(secondsSince1970(date)) * 1000.0, &status);
  if (U_FAILURE(status)) fail("date", status);
  return calendar;
}

int field(UCalendar* calendar, UCalendarDateFields which) {
  UErrorCode status = U_ZERO_ERROR;
  const int value = ucal_get(calendar, which, &status);
  if (U_FAILURE(status)) fail("field", status);
  return value;
}

}  // namespace

TimeZone TimeZone::current() {
  UChar buffer[128];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucal_getDefaultTimeZone(buffer, 128, &status);
  // A default zone that cannot be read, or whose name overflows the buffer, becomes GMT instead of
  // an error.
  if (U_FAILURE(status) || length <= 0) return gmt();
  return TimeZone(narrow(buffer, length));
}

std::optional<TimeZone> TimeZone::withIdentifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > 100) return std::nullopt;
  for (char c : identifier)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  const std::u16string id = wide(identifier);
  UChar canonical[128];
  UBool isSystem = false;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      ucal_getCanonicalTimeZoneID(id.data(), static_cast<int32_t>(id.size()), canonical, 128, &isSystem, &status);
  if (U_FAILURE(status) || length <= 0) return std::nullopt;
  // Keep the caller's spelling of a known zone; a custom offset id takes ICU's normal form.
  return TimeZone(isSystem ? std::string(identifier) : narrow(canonical, length));
}

std::optional<TimeZone> TimeZone::withSecondsFromGMT(int seconds) {
  if (seconds < -18 * 3600 || seconds > 18 * 3600) return std::nullopt;
  // The sign is taken off first so that the divisions give non-negative parts: -12600 has
  // magnitude 12600, thus 3 hours and 30 minutes, and becomes "GMT-03:30". Seconds are written
  // only when there are some: 3661 gives "GMT+01:01:01".
  const int magnitude = seconds < 0 ? -seconds : seconds;
  char id[32];
  if (magnitude % 60 == 0)
    std::snprintf(id, sizeof id, "GMT%c%02d:%02d", seconds < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
  else
    std::snprintf(id, sizeof id, "GMT%c%02d:%02d:%02d", seconds < 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60, magnitude % 60);
  return withIdentifier(id);
}

TimeZone TimeZone::gmt() { return TimeZone("GMT"); }

TimeZone::Components TimeZone::componentsOf(Date date) const {
  Calendar calendar = calendarAt(identifier_, date);
  // ICU counts months from 0, so January arrives as 0 and leaves as 1.
  return Components{field(calendar.get(), UCAL_YEAR), field(calendar.get(), UCAL_MONTH) + 1,
                    field(calendar.get(), UCAL_DATE),          field(calendar.get(), UCAL_HOUR_OF_DAY),
                    field(calendar.get(), UCAL_MINUTE),        field(calendar.get(), UCAL_SECOND)};
}

int TimeZone::secondsFromGMTAt(Date date) const {
  Calendar calendar = calendarAt(identifier_, date);
  // ICU keeps the standard offset and the daylight saving part apart, in milliseconds: Berlin in
  // summer gives (3600000 + 3600000) / 1000 = 7200.
  return (field(calendar.get(), UCAL_ZONE_OFFSET) + field(calendar.get(), UCAL_DST_OFFSET)) / 1000;
}

}  // namespace platform
