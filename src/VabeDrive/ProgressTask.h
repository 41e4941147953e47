#pragma once
// How the extension runs a request that answers with a progress at once: the
// work runs as a task of its own, and cancelling the progress cancels the task.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

#include "platform/tasks/Progress.h"
#include "platform/tasks/TaskGroup.h"

namespace VabeDrive {

using ProgressOperation = std::function<void(const std::shared_ptr<platform::Progress>& progress, std::stop_token stop)>;
using FailureHandler = std::function<void(std::exception_ptr error)>;

// Makes a progress whose total is `total`, or 1 when that is below 2; starts
// `operation` with it as a task, whose failure goes to `failed`; then lets a
// cancellation of the progress cancel the task. Gives the progress. The task
// joins `tasks`, so that the owner can wait for it before it ends.
std::shared_ptr<platform::Progress> perform(std::int64_t total, ProgressOperation operation, FailureHandler failed,
                                            platform::TaskGroup& tasks);

// The total a progress shows for `total` units: below 2 counts as one unit.
inline std::int64_t progressTotalFor(std::int64_t total) { return total >= 2 ? total : 1; }

}  // namespace VabeDrive
