/*
 * Counts work in atomics and passes the cancellation handler over under a mutex, so a handler runs
 * whether it is set before or after the cancel. A thread-local pointer names the progress that
 * transfers add bytes to; nested CurrentProgress scopes save and restore it, so they must end in
 * reverse order on the thread that made them.
 */
#include "platform/tasks/Progress.h"

#include <utility>

namespace platform {

namespace {
// Kept alive by the CurrentProgress that made it current.
thread_local Progress* currentProgress = nullptr;
}  // namespace

// progress_ is declared before previous_, so it is already filled when its raw pointer is read
// here.
CurrentProgress::CurrentProgress(std::shared_ptr<Progress> progress) noexcept
    : progress_(std::move(progress)), previous_(std::exchange(currentProgress, progress_.get())) {}

CurrentProgress::~CurrentProgress() { currentProgress = previous_; }

void CurrentProgress::addTransferred(std::int64_t bytes) noexcept {
  if (currentProgress) currentProgress->addCompletedUnitCount(bytes);
}

double Progress::fractionCompleted() const noexcept {
  std::int64_t total = total_.load();
  if (total <= 0) return 0;
  return static_cast<double>(completed_.load()) / static_cast<double>(total);
}

bool Progress::isFinished() const noexcept {
  std::int64_t total = total_.load();
  return total > 0 && completed_.load() >= total;
}

void Progress::cancel() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    // Flipping the flag under the mutex leaves no gap: a handler is either stored in time to be
    // taken here, or its setter sees the flag and runs it.
    if (cancelled_.exchange(true)) return;
    handler = std::move(handler_);
    handler_ = nullptr;
  }
  // Outside the lock: the handler may well touch this progress again.
  if (handler) handler();
}

void Progress::setCancellationHandler(std::function<void()> handler) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_.load()) {
      handler_ = std::move(handler);
      return;
    }
  }
  if (handler) handler();
}

}  // namespace platform
