#pragma once
// One request at a time per item: a second request for the same item waits
// until the first has ended, so it starts from what the first left behind.
//
// No lock is held while a turn runs; the mutex guards only the set of busy
// keys. A waiter whose task is cancelled stops waiting.
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "platform/tasks/Task.h"

namespace VabeKit {

class DriveItemTurns {
 public:
  // Ends the turn when it goes out of scope.
  class Turn {
   public:
    Turn(DriveItemTurns& turns, std::string key) : turns_(&turns), key_(std::move(key)) {}
    Turn(Turn&& other) noexcept : turns_(other.turns_), key_(std::move(other.key_)) { other.turns_ = nullptr; }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (turns_) turns_->release(key_);
    }

   private:
    DriveItemTurns* turns_;
    std::string key_;
  };

  // Waits until no turn for `key` runs, then takes it. Throws
  // platform::CancellationError when `stop` is stopped first.
  Turn take(const std::string& key, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return !busy_.contains(key); })) throw platform::CancellationError();
    busy_.insert(key);
    return Turn(*this, key);
  }

  bool isBusy(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return busy_.contains(key);
  }

 private:
  void release(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(key);
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::unordered_set<std::string> busy_;
};

}  // namespace VabeKit
