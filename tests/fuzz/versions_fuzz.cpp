// Version texts and start times a running daemon reports, read to decide
// whether it gives way to ours. A version reads or not, never crashes, and
// precedence is a strict order; the hand-over decision always comes out.
#include <cstddef>
#include <cstdint>

#include "VabeKit/daemon/DaemonHandover.h"
#include "fuzz/FuzzInput.h"

using namespace VabeKit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::string first = input.textUntil('\n');
  const std::string second = input.textUntil('\n');
  const std::string startedAt = input.rest();

  const auto a = SemanticVersion::make(first);
  const auto b = SemanticVersion::make(second);
  if (a) {
    fuzzing::require(!(*a < *a), "a version is not below itself");
    fuzzing::require(a->core.size() == 3, "a version has major, minor and patch");
  }
  if (a && b) {
    fuzzing::require(!(*a < *b && *b < *a), "precedence is antisymmetric");
    if (*a == *b) fuzzing::require(!(*a < *b) && !(*b < *a), "equal versions are neither below the other");
  }
  (void)DaemonHandover::mustGiveWay(first, startedAt, second, platform::Date{});
  (void)DaemonHandover::mustGiveWay(second, first, "1.2.3", platform::Date{});
  return 0;
}
