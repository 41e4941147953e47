#pragma once
// Single-flight gates: concurrent callers of one operation join the run in
// flight instead of starting their own.
//
// A run is a task of its own, with a stop token that nothing ever stops: no
// caller owns it, so cancelling a caller can neither stop the run nor cut a
// waiter's wait short. Every caller blocks on one
// shared future and gets the run's result or its failure.
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/tasks/Task.h"

namespace VabeKit {

namespace gates_detail {

// Starts `operation` as a task of its own. Nothing keeps the task's handle,
// so nothing can stop it: the operation sees a token that is never stopped.
// `finished` runs on the task's thread once the operation ended and before
// its outcome is published, so a caller that wakes up finds the gate free.
template <class R>
std::shared_future<R> startRun(std::function<R(std::stop_token)> operation, std::function<void()> finished) {
  platform::Task<R> task([operation = std::move(operation), finished = std::move(finished)](std::stop_token token) -> R {
    struct Finish {
      const std::function<void()>& finished;
      ~Finish() { finished(); }
    } finish{finished};
    return operation(token);
  });
  return task.future();
}

// Counts a caller out of the wait however it leaves it.
struct Leave {
  std::mutex& mutex;
  int& waiting;
  ~Leave() {
    std::lock_guard lock(mutex);
    --waiting;
  }
};

}  // namespace gates_detail

// One run at a time; callers that arrive during a run share its outcome, and a
// caller that arrives after it ended starts a new one.
template <class R>
class SingleFlight {
 public:
  using Operation = std::function<R(std::stop_token)>;

  R run(Operation operation) {
    std::shared_future<R> flight;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->running) {
        flight = *state_->running;
      } else {
        std::weak_ptr<State> weak = state_;
        flight = gates_detail::startRun<R>(std::move(operation), [weak] {
          if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->running.reset();
          }
        });
        state_->running = flight;
      }
      ++state_->waiting;
    }
    gates_detail::Leave leave{state_->mutex, state_->waiting};
    if constexpr (std::is_void_v<R>) flight.get();
    else return flight.get();
  }

  bool isRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->running.has_value();
  }

  // How many callers wait on a run right now (for tests and diagnostics).
  int waitingCallers() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting;
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<std::shared_future<R>> running;
    int waiting = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// At most one run per key; runs under different keys are independent.
class KeyedSingleFlight {
 public:
  using Operation = std::function<void(std::stop_token)>;

  void run(const std::string& key, Operation operation) {
    std::shared_future<void> flight;
    {
      std::lock_guard lock(state_->mutex);
      auto found = state_->running.find(key);
      if (found != state_->running.end()) {
        flight = found->second;
      } else {
        std::weak_ptr<State> weak = state_;
        flight = gates_detail::startRun<void>(std::move(operation), [weak, key] {
          if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->running.erase(key);
          }
        });
        state_->running.emplace(key, flight);
      }
      ++state_->waiting;
    }
    gates_detail::Leave leave{state_->mutex, state_->waiting};
    flight.get();
  }

  bool isRunning(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    return state_->running.count(key) > 0;
  }

  // How many callers wait on a run right now, over all keys.
  int waitingCallers() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting;
  }

 private:
  struct State {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_future<void>> running;
    int waiting = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace VabeKit
