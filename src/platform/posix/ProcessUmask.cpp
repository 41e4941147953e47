/*
 * Scans the kernel's status text line by line for the mask; an unopened file, absent line or
 * malformed number all end in 077.
 */
#include "platform/posix/ProcessUmask.h"

#include <charconv>
#include <fstream>
#include <string>

namespace platform {

mode_t processUmask() {
  constexpr mode_t unknown = 077;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Umask:")) continue;
    const auto digits = line.find_first_not_of(" \t", 6);
    if (digits == std::string::npos) return unknown;
    unsigned mask = 0;
    const char* end = line.data() + line.size();
    // Read as octal: "0022" gives 18, which is 022, while "0022x" stops early and is refused.
    const auto [stop, error] = std::from_chars(line.data() + digits, end, mask, 8);
    return error == std::errc() && stop == end && mask <= 0777 ? static_cast<mode_t>(mask) : unknown;
  }
  return unknown;
}

}  // namespace platform
