// What the user's login shell prints while it starts: start-up files may write
// anything before the probe's marker line. The PATH read from it, and the PATH
// the daemon gets, hold no line break and only absolute folders.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "VabeKit/daemon/LoginShell.h"
#include "fuzz/FuzzInput.h"

using namespace VabeKit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::uint8_t choice = input.byte();
  const std::string inherited = input.textUntil('\0');
  const std::string output = input.rest();

  const auto path = LoginShell::pathFromOutput(output);
  if (path) {
    fuzzing::require(!path->empty(), "a PATH read is never empty");
    fuzzing::require(path->find_first_of("\n\r\v\f") == std::string::npos, "a PATH read holds no line break");
  }
  const std::string composed = LoginShell::daemonPath(
      path, choice & 1 ? std::optional<std::string>(inherited) : std::nullopt, "/Users/someone");
  std::size_t start = 0;
  while (start <= composed.size()) {
    const std::size_t end = std::min(composed.find(':', start), composed.size());
    fuzzing::require(end > start && composed[start] == '/', "every entry of the daemon's PATH is absolute");
    start = end + 1;
  }
  return 0;
}
