#pragma once
// The task an enumerator started last. Starting another replaces it without
// cancelling it, so an earlier enumeration still answers its own observer;
// cancelling reaches only the task held at that moment. Safe from any thread.
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "platform/tasks/Task.h"
#include "platform/tasks/TaskGroup.h"

namespace VabeDrive {

class TaskSlot {
 public:
  // Starts `operation` as the latest task; it also joins `tasks`.
  void start(std::function<void(std::stop_token)> operation, platform::TaskGroup& tasks) {
    platform::Task<void> task(std::move(operation));
    tasks.add(task.future());
    std::lock_guard lock(mutex_);
    task_ = std::move(task);
  }

  void cancel() {
    std::lock_guard lock(mutex_);
    if (task_) task_->cancel();
  }

 private:
  std::mutex mutex_;
  std::optional<platform::Task<void>> task_;
};

}  // namespace VabeDrive
