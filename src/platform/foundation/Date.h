#pragma once
// Dates as the platform keeps them: seconds since 1970 as a double, so that a
// date stored in a REAL column reads back exactly.
#include <chrono>

namespace platform {

using Seconds = std::chrono::duration<double>;
using Date = std::chrono::time_point<std::chrono::system_clock, Seconds>;

inline Date dateFromSeconds(double secondsSince1970) { return Date(Seconds(secondsSince1970)); }
inline double secondsSince1970(Date date) { return date.time_since_epoch().count(); }
inline Date now() { return std::chrono::time_point_cast<Seconds>(std::chrono::system_clock::now()); }

}  // namespace platform
