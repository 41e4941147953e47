// Dates from outside: ISO 8601 texts of listings and records, and the HTTP
// dates of answer headers. Any text gives a date or nothing; a date is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "VabeKit/client/DriveS3XML.h"
#include "VabeKit/model/DriveDigest.h"
#include "fuzz/FuzzInput.h"

using namespace VabeKit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto date = ISO8601::parse(text))
    fuzzing::require(std::isfinite(date->time_since_epoch().count()), "an ISO 8601 date is finite");
  if (const auto date = S3Time::parseHTTP(text))
    fuzzing::require(std::isfinite(date->time_since_epoch().count()), "an HTTP date is finite");
  return 0;
}
