/*
 * Copies each environment string, so the result stays as it was when the environment changes
 * later.
 */
#include "platform/posix/ProcessEnvironment.h"

extern char** environ;

namespace platform {

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace platform
