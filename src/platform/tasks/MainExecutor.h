#pragma once
// The app's main thread as an executor. Work that belongs to the main thread is
// posted to it from any thread and runs there one job at a time, in the order
// posted, so state owned by the main thread needs no lock.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class MainExecutor {
 public:
  virtual ~MainExecutor() = default;
  // Queues `job` to run on the main thread later, never at once inside the call.
  virtual void post(std::function<void()> job) = 0;
};

// A main thread run by hand: posted jobs wait in a queue until the thread that
// owns the executor runs them. Tests step through it; a command-line program
// drains it as its main loop.
class QueuedMainExecutor final : public MainExecutor {
 public:
  void post(std::function<void()> job) override;

  // Runs the oldest waiting job; false when none waits.
  bool runOne();
  // Runs jobs until none waits, those posted meanwhile included; gives how many ran.
  std::size_t drain();
  std::size_t waiting() const;

 private:
  mutable std::mutex lock_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace platform
