#include "VabeDrive/ProgressTask.h"

#include <utility>

#include "platform/tasks/Task.h"

namespace VabeDrive {

std::shared_ptr<platform::Progress> perform(std::int64_t total, ProgressOperation operation, FailureHandler failed,
                                            platform::TaskGroup& tasks) {
  auto progress = platform::Progress::make(progressTotalFor(total));
  platform::Task<void> task([progress, operation = std::move(operation), failed = std::move(failed)](
                                std::stop_token stop) {
    try {
      // Transfers count their bytes into it as they go (file bodies and downloads).
      const platform::CurrentProgress current(progress);
      operation(progress, stop);
    } catch (...) {
      failed(std::current_exception());
    }
  });
  tasks.add(task.future());
  // Set only now that the task exists; a progress cancelled in between runs it at once.
  progress->setCancellationHandler([task] { task.cancel(); });
  return progress;
}

}  // namespace VabeDrive
