#pragma once
// The progress of one piece of work, shared between the work and whoever
// watches it: a total and a completed unit count, and cancellation. Every
// operation is safe from any thread.
//
// The completed count may run past the total; nothing clamps it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class Progress {
 public:
  static std::shared_ptr<Progress> make(std::int64_t totalUnitCount) {
    return std::make_shared<Progress>(totalUnitCount);
  }
  explicit Progress(std::int64_t totalUnitCount = 0) : total_(totalUnitCount) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  std::int64_t totalUnitCount() const noexcept { return total_.load(); }
  void setTotalUnitCount(std::int64_t count) noexcept { total_.store(count); }
  std::int64_t completedUnitCount() const noexcept { return completed_.load(); }
  void setCompletedUnitCount(std::int64_t count) noexcept { completed_.store(count); }
  // Adds `count` (a negative one takes units back) to the completed count.
  void addCompletedUnitCount(std::int64_t count) noexcept { completed_.fetch_add(count); }
  // completed / total, or 0 while the total is not positive.
  double fractionCompleted() const noexcept;
  // The total is positive and the completed count has reached it.
  bool isFinished() const noexcept;

  // Marks the progress cancelled and runs the cancellation handler, once, on
  // the calling thread. Later calls do nothing.
  void cancel();
  bool isCancelled() const noexcept { return cancelled_.load(); }
  // Runs `handler` when the progress is cancelled; at once, on the calling
  // thread, when it already is. A handler replaces one that has not run yet.
  void setCancellationHandler(std::function<void()> handler);

 private:
  std::atomic<std::int64_t> total_;
  std::atomic<std::int64_t> completed_{0};
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;  // guards handler_ and the hand-over on cancellation
  std::function<void()> handler_;
};

// The progress this thread's transfers count their bytes into, as the platform's
// current progress: the work that owns a progress makes it current for a scope,
// and meanwhile every file body the URL session sends and every download body it
// receives on this thread adds its bytes to that progress's completed count. So
// a long upload or fetch shows its bytes as they go, not only at its end. A sent
// byte counts once it left this machine (the peer acknowledged it), not when it
// was handed to the kernel's send queue, so a count that stands still means that
// nothing moves.
class CurrentProgress {
 public:
  // Makes `progress` current on this thread until destroyed; then the one before is again.
  explicit CurrentProgress(std::shared_ptr<Progress> progress) noexcept;
  ~CurrentProgress();
  CurrentProgress(const CurrentProgress&) = delete;
  CurrentProgress& operator=(const CurrentProgress&) = delete;

  // Adds `bytes` to this thread's current progress; nothing when none is current.
  static void addTransferred(std::int64_t bytes) noexcept;

 private:
  std::shared_ptr<Progress> progress_;
  Progress* previous_;
};

}  // namespace platform
