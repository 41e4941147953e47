#pragma once
// Item requests the host keeps in flight at once, as the system does when it
// copies many items: a few at a time, never more than the window's size. Each
// request is started with a completion it calls once, on any thread, with its
// result; the host takes the results on its own thread as they come, and can
// cancel whatever still runs.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/tasks/Progress.h"

namespace host {

template <class Result>
class RequestWindow {
 public:
  using Completion = std::function<void(Result)>;
  // Starts one request with the completion it must call once; gives the request's progress.
  using Starter = std::function<std::shared_ptr<platform::Progress>(Completion)>;

  struct Finished {
    std::string label;
    Result result;
  };

  explicit RequestWindow(std::size_t size) : size_(size > 0 ? size : 1) {}
  // Cancels what is still in flight; completions that come later are dropped.
  ~RequestWindow() { cancelAll(); }
  RequestWindow(const RequestWindow&) = delete;
  RequestWindow& operator=(const RequestWindow&) = delete;

  std::size_t size() const noexcept { return size_; }

  std::size_t inFlight() const {
    std::lock_guard lock(state_->mutex);
    return state_->running.size();
  }
  bool full() const { return inFlight() >= size_; }

  // Starts a request under `label` (how the host names it in its report), even
  // when the window is full: the caller waits for room first.
  void start(std::string label, const Starter& starter) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(state_->mutex);
      id = state_->next++;
      state_->running.emplace(id, Running{std::move(label), nullptr});
    }
    // The completion may come before the starter returns, on another thread; it owns the
    // shared state, so it is safe even after the window is gone.
    auto progress = starter([state = state_, id](Result result) {
      std::lock_guard lock(state->mutex);
      auto found = state->running.find(id);
      if (found == state->running.end()) return;  // a second call
      state->finished.push_back({std::move(found->second.label), std::move(result)});
      state->running.erase(found);
      state->changed.notify_all();
    });
    bool cancel = false;
    {
      std::lock_guard lock(state_->mutex);
      if (auto found = state_->running.find(id); found != state_->running.end()) {
        found->second.progress = progress;
        cancel = state_->cancelled;
      }
    }
    // Outside the lock, as in cancelAll.
    if (cancel && progress) progress->cancel();
  }

  // Waits until a result can be taken, `stop` is requested, or nothing is in
  // flight; false when `idle` passed with none of the requests in flight
  // moving a byte. A request that keeps moving is waited for however long it takes.
  bool waitForResults(std::stop_token stop, std::chrono::milliseconds idle) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(state_->mutex);
    const auto ready = [&] { return !state_->finished.empty() || state_->running.empty(); };
    std::int64_t lastMoved = movedLocked();
    auto deadline = Clock::now() + idle;
    for (;;) {
      // In slices, to see the requests' progress as it grows.
      const auto slice = std::min<Clock::time_point>(deadline, Clock::now() + std::chrono::milliseconds(50));
      if (state_->changed.wait_until(lock, stop, slice, ready) || stop.stop_requested()) return true;
      if (const auto moved = movedLocked(); moved != lastMoved) {
        lastMoved = moved;
        deadline = Clock::now() + idle;
      } else if (Clock::now() >= deadline) {
        return false;
      }
    }
  }

  // Waits up to `limit` for every request in flight to complete; whether they all did.
  bool waitUntilDone(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->running.empty(); });
  }

  // Waits up to `limit` for every request in flight to complete. Gives the
  // labels of those that have not by then and forgets them: their completions,
  // when they come, are dropped.
  std::vector<std::string> drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->running.empty(); });
    std::vector<std::string> left;
    for (auto& [id, running] : state_->running) left.push_back(std::move(running.label));
    state_->running.clear();
    return left;
  }

  // The results that came since the last call, in the order they came.
  std::vector<Finished> takeFinished() {
    std::lock_guard lock(state_->mutex);
    std::vector<Finished> taken;
    taken.swap(state_->finished);
    return taken;
  }

  // Cancels every request in flight, as the system cancels their progress; each
  // still completes (with its cancellation error). Requests started later are
  // cancelled as they start.
  void cancelAll() {
    std::vector<std::shared_ptr<platform::Progress>> progresses;
    {
      std::lock_guard lock(state_->mutex);
      state_->cancelled = true;
      for (auto& [id, running] : state_->running) {
        if (running.progress) progresses.push_back(running.progress);
      }
    }
    // Outside the lock: a cancellation handler may complete its request at once.
    for (auto& progress : progresses) progress->cancel();
  }

 private:
  // What the requests in flight moved so far, as their progress counts it.
  std::int64_t movedLocked() const {
    std::int64_t moved = 0;
    for (const auto& [id, running] : state_->running)
      if (running.progress) moved += running.progress->completedUnitCount();
    return moved;
  }

  struct Running {
    std::string label;
    std::shared_ptr<platform::Progress> progress;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::uint64_t next = 1;
    bool cancelled = false;
    std::map<std::uint64_t, Running> running;
    std::vector<Finished> finished;
  };

  std::size_t size_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace host
