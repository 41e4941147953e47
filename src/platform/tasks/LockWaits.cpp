#include "platform/tasks/LockWaits.h"

#include <mutex>

namespace platform::LockWaits {

namespace {

using Clock = std::chrono::steady_clock;

// A waiter notes its wait every 100 ms at the longest; a silence ten times as
// long means the wait has ended, whatever ended it. Shorter would take a waiter
// that a loaded machine leaves unscheduled for a while for one that stopped.
constexpr Clock::duration silence = std::chrono::seconds(1);

std::mutex mutex;
std::optional<Clock::time_point> lastNoted;  // guarded by mutex
Clock::time_point since;                      // when the waits going on began; guarded by mutex

}  // namespace

void note() noexcept {
  const auto now = Clock::now();
  std::lock_guard lock(mutex);
  if (!lastNoted || now - *lastNoted > silence) since = now;
  lastNoted = now;
}

std::optional<Clock::duration> waitingFor() noexcept {
  const auto now = Clock::now();
  std::lock_guard lock(mutex);
  if (!lastNoted || now - *lastNoted > silence) return std::nullopt;
  return now - since;
}

}  // namespace platform::LockWaits
