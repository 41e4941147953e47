#include "platform/tasks/TaskGroup.h"

#include <algorithm>

namespace platform {
namespace {
bool ended(const std::shared_future<void>& outcome) {
  return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
}  // namespace

void TaskGroup::add(std::shared_future<void> outcome) {
  std::lock_guard lock(mutex_);
  std::erase_if(outcomes_, ended);
  outcomes_.push_back(std::move(outcome));
}

bool TaskGroup::waitForAll(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<std::shared_future<void>> waiting;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(outcomes_, ended);
      if (outcomes_.empty()) return true;
      waiting = outcomes_;
    }
    // Not under the lock: a task that ends may start another and add it, which
    // the next round waits for.
    for (const auto& outcome : waiting) {
      if (outcome.wait_until(deadline) != std::future_status::ready) return false;
    }
  }
}

}  // namespace platform
