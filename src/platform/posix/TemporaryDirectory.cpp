#include "platform/posix/TemporaryDirectory.h"

#include <stdlib.h>

namespace platform {

std::string TemporaryDirectory::origin() const { return setBy.empty() ? "the default" : "set by " + setBy; }

TemporaryDirectory temporaryDirectory() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    // Not taken from the environment of a program run with raised privileges.
    const char* value = ::secure_getenv(name);
    if (value != nullptr && *value != '\0') return {value, name};
  }
  return {"/tmp", ""};
}

}  // namespace platform
