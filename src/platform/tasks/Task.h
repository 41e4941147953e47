#pragma once
// The task runtime: cancellable work on threads of its own.
//
// A task runs one operation on a thread of its own, detached from whoever started it,
// with a stop token that only the task's own handle can trigger. The outcome (a value or
// an error) is kept in a shared future, so any number of waiters may wait for it; a
// waiter never cancels the run by waiting or by giving up.
#include <chrono>
#include <concepts>
#include <exception>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/tasks/Continuation.h"

namespace platform {

// The runtime's cancellation error: what a cancelled operation throws.
class CancellationError : public std::exception {
 public:
  const std::string& description() const noexcept;
  const char* what() const noexcept override;
};

// Throws CancellationError when `token` has been stopped.
void checkCancellation(const std::stop_token& token);

// Sleeps for `duration`, or until `token` is stopped, then throws CancellationError.
void sleepFor(std::chrono::duration<double> duration, const std::stop_token& token);

// The cancellation of the work that runs on this thread, for waits deep below an
// operation that hands no token down (the state store's waits for other processes'
// writes). A task's thread has its task's token; a scope puts another in its place
// while it lives (a shared run, whose token is not its task's). None: never stopped.
class CurrentCancellation {
 public:
  explicit CurrentCancellation(std::stop_token token) noexcept;
  ~CurrentCancellation();
  CurrentCancellation(const CurrentCancellation&) = delete;
  CurrentCancellation& operator=(const CurrentCancellation&) = delete;

  static std::stop_token token() noexcept;

 private:
  std::stop_token previous_;
};

// Whether any task's operation still runs in this process; waits up to `timeout` for
// the last one to end. A program that must end at once after that leaves them as a
// kill would.
bool waitForRunningTasks(std::chrono::milliseconds timeout);

namespace task_detail {
void started() noexcept;
void ended() noexcept;
}  // namespace task_detail

// Frees what libraries keep per thread (OpenSSL's error queue and the like) for the
// calling task thread. A task's thread runs on briefly after its outcome is published;
// a program that ends meanwhile would tear those libraries down under it and leave the
// thread's share behind, so each task thread gives it back before it publishes.
void releaseTaskThreadResources() noexcept;

template <class T>
class Task {
 public:
  // Starts `operation(std::stop_token)` at once on a new thread. Throws std::system_error
  // when no thread can be started.
  template <class F>
    requires std::invocable<F&, std::stop_token> &&
             std::same_as<std::invoke_result_t<F&, std::stop_token>, T>
  explicit Task(F&& operation) {
    std::promise<T> promise;
    future_ = promise.get_future().share();
    task_detail::started();
    try {
      std::thread([operation = std::make_unique<std::decay_t<F>>(std::forward<F>(operation)),
                 token = stop_->get_token(), promise = std::move(promise)]() mutable {
        run(std::move(operation), token, promise);
      }).detach();
    } catch (...) {
      task_detail::ended();
      throw;
    }
  }

  // Asks the operation to stop: its token reports the stop and its stop callbacks run.
  void cancel() const noexcept { stop_->request_stop(); }
  bool isCancelled() const noexcept { return stop_->stop_requested(); }

  // Waits for the outcome: gives the operation's value or throws its error.
  T value() const {
    if constexpr (std::is_void_v<T>) {
      future_.get();
    } else {
      return future_.get();
    }
  }

  // The outcome, for waiters that keep it beyond the handle.
  const std::shared_future<T>& future() const noexcept { return future_; }

 private:
  template <class F>
  static void run(std::unique_ptr<F> operation, const std::stop_token& token, std::promise<T>& promise) {
    // The operation and everything it captured are destroyed before the outcome is
    // published, so a waiter that wakes up finds them gone. The outcome is set
    // directly, not at the thread's exit: that hand-off happens inside the standard
    // library, where race checkers cannot see it, and they would then take every
    // hand-over from a task to its waiter for a race.
    const CurrentCancellation current(token);
    bool counted = true;
    const auto end = [&] {
      operation.reset();
      releaseTaskThreadResources();
      if (std::exchange(counted, false)) task_detail::ended();
    };
    try {
      if constexpr (std::is_void_v<T>) {
        (*operation)(token);
        end();
        promise.set_value();
      } else {
        T value = (*operation)(token);
        end();
        promise.set_value(std::move(value));
      }
    } catch (...) {
      end();
      promise.set_exception(std::current_exception());
    }
  }

  // On the heap: GCC 12 warns falsely about a std::stop_source made in a caller's frame.
  std::shared_ptr<std::stop_source> stop_ = std::make_shared<std::stop_source>();
  std::shared_future<T> future_;
};

template <class F>
Task(F) -> Task<std::invoke_result_t<F&, std::stop_token>>;

}  // namespace platform
