#pragma once
// Single-flight gates: concurrent callers of one operation join the run in
// flight instead of starting their own.
//
// A run is a task of its own. A listing's run has a stop token that nothing
// ever stops: no caller owns it, so cancelling a caller can neither stop the
// run nor cut a waiter's wait short (the keyed gate below differs). Every caller blocks on one
// shared future and gets the run's result or its failure.
#include <condition_variable>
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
//
// A run here carries out work that a journal keeps (a rename on its way to the
// server), so it may stop halfway and be taken up again later. It goes on as
// long as one caller still waits for it; once every caller has been cancelled,
// its operation's token is stopped and the run ends at its next step. A
// cancelled caller stops waiting at once while others still wait; the last one
// waits only for that next step, so that the work it started is not left
// running under nobody, and then gets the run's outcome. A caller that comes
// while a run is stopping waits for that end and then starts a run of its own.
class KeyedSingleFlight {
 public:
  using Operation = std::function<void(std::stop_token)>;

  // `caller` is the calling task's cancellation; a caller that passes none holds the run to its end.
  void run(const std::string& key, Operation operation, std::stop_token caller = {}) {
    for (;;) {
      std::shared_ptr<Flight> flight;
      std::shared_future<void> stopping;
      {
        std::lock_guard lock(state_->mutex);
        auto found = state_->running.find(key);
        if (found != state_->running.end() && found->second->stopping) {
          stopping = found->second->done;
        } else if (found != state_->running.end()) {
          flight = found->second;
          ++flight->callers;
        } else {
          flight = std::make_shared<Flight>();
          flight->callers = 1;
          std::weak_ptr<State> weak = state_;
          std::weak_ptr<Flight> started = flight;
          flight->done = gates_detail::startRun<void>(
              [operation = std::move(operation), token = flight->stop.get_token()](std::stop_token) {
                // The store's waits for other processes end with the run too.
                const platform::CurrentCancellation current(token);
                operation(token);
              },
              [weak, started, key] {
                auto state = weak.lock();
                if (!state) return;
                {
                  std::lock_guard lock(state->mutex);
                  state->running.erase(key);
                  if (auto ended = started.lock()) ended->ended = true;
                }
                state->changed.notify_all();
              });
          state_->running.emplace(key, flight);
        }
        ++state_->waiting;
      }
      gates_detail::Leave leave{state_->mutex, state_->waiting};
      if (!flight) {
        stopping.wait();
        continue;
      }
      bool last = false;
      {
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait(lock, caller, [&] { return flight->ended; })) {
          if (--flight->callers > 0) throw platform::CancellationError();
          flight->stopping = true;
          last = true;
        }
      }
      // Outside the gate's lock: stopping runs the run's own stop callbacks.
      if (last) flight->stop.request_stop();
      flight->done.get();
      return;
    }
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
  struct Flight {
    std::shared_future<void> done;
    std::stop_source stop;
    int callers = 0;        // callers not cancelled; guarded by the state's mutex
    bool stopping = false;  // no caller is left to wait for it; guarded by the state's mutex
    bool ended = false;     // its operation has ended; guarded by the state's mutex
  };
  struct State {
    std::mutex mutex;
    std::condition_variable_any changed;  // a run ended
    std::unordered_map<std::string, std::shared_ptr<Flight>> running;
    int waiting = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace VabeKit
