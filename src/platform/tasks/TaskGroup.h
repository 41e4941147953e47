#pragma once
// The tasks one owner started and does not otherwise wait for. Tasks run
// detached; a process that must end cleanly (a host, a test) waits for the
// group first, so that no task is still running when everything it uses goes.
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace platform {

class TaskGroup {
 public:
  // Adds a task's outcome (Task::future()); tasks that have ended are dropped.
  void add(std::shared_future<void> outcome);
  // Waits until every task added, also while waiting, has ended; false when
  // `timeout` passed first.
  bool waitForAll(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::vector<std::shared_future<void>> outcomes_;
};

}  // namespace platform
