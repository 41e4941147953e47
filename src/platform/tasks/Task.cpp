/*
 * Holds the task runtime's shared state: a thread-local stop token, which CurrentCancellation
 * swaps in for a scope and puts back, and a process-wide count of running tasks, which started and
 * ended keep and waitForRunningTasks waits on. Cancellation surfaces as a thrown
 * CancellationError, from a direct check or at the end of a sleep.
 */
#include "platform/tasks/Task.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <mutex>

namespace platform {

const std::string& CancellationError::description() const noexcept {
  // Static, so the pointer what() gives stays valid after the exception object is gone.
  static const std::string text = "cancelled";
  return text;
}

const char* CancellationError::what() const noexcept { return description().c_str(); }

void checkCancellation(const std::stop_token& token) {
  if (token.stop_requested()) throw CancellationError();
}

void sleepFor(std::chrono::duration<double> duration, const std::stop_token& token) {
  std::mutex mutex;
  std::condition_variable_any wake;
  // The mutex guards no data; the wait merely needs a lock to release.
  std::unique_lock lock(mutex);
  // Nothing notifies but the stop request, which this wait overload listens for itself.
  wake.wait_for(lock, token, duration, [] { return false; });
  lock.unlock();
  checkCancellation(token);
}

void releaseTaskThreadResources() noexcept { OPENSSL_thread_stop(); }

namespace {

thread_local std::stop_token currentStop;

// Never destroyed: a task thread may end after the program began to end.
struct RunningTasks {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};
RunningTasks& runningTasks() {
  static auto* tasks = new RunningTasks;
  return *tasks;
}

}  // namespace

CurrentCancellation::CurrentCancellation(std::stop_token token) noexcept : previous_(std::move(currentStop)) {
  currentStop = std::move(token);
}

CurrentCancellation::~CurrentCancellation() { currentStop = std::move(previous_); }

std::stop_token CurrentCancellation::token() noexcept { return currentStop; }

bool waitForRunningTasks(std::chrono::milliseconds timeout) {
  auto& tasks = runningTasks();
  std::unique_lock lock(tasks.mutex);
  // True means the count reached zero in time, false that tasks were still running at the timeout.
  return tasks.ended.wait_for(lock, timeout, [&] { return tasks.count == 0; });
}

namespace task_detail {

void started() noexcept {
  auto& tasks = runningTasks();
  std::lock_guard lock(tasks.mutex);
  ++tasks.count;
}

void ended() noexcept {
  auto& tasks = runningTasks();
  {
    std::lock_guard lock(tasks.mutex);
    --tasks.count;
  }
  // Notified after the unlock, so a woken waiter need not block on the mutex again.
  tasks.ended.notify_all();
}

}  // namespace task_detail

}  // namespace platform
