#pragma once
// What the service was found to support. Each flag is read or written under
// the lock for that one access only, never across a request, so two probes may
// race and both store the same answer.
#include <mutex>
#include <optional>

namespace VabeKit {

class FacadeCapabilities {
 public:
  // False once the service turned out not to offer its own move request;
  // absent before that (true is never stored).
  std::optional<bool> moves() const {
    std::lock_guard lock(lock_);
    return moves_;
  }
  void setMoves(std::optional<bool> value) {
    std::lock_guard lock(lock_);
    moves_ = value;
  }

  // Whether the store honours If-Match on a delete, as the last probe found.
  std::optional<bool> conditionalDeletes() const {
    std::lock_guard lock(lock_);
    return conditionalDeletes_;
  }
  void setConditionalDeletes(std::optional<bool> value) {
    std::lock_guard lock(lock_);
    conditionalDeletes_ = value;
  }

  // Whether the store honours If-Match on a write, as the last probe found.
  std::optional<bool> conditionalWrites() const {
    std::lock_guard lock(lock_);
    return conditionalWrites_;
  }
  void setConditionalWrites(std::optional<bool> value) {
    std::lock_guard lock(lock_);
    conditionalWrites_ = value;
  }

 private:
  mutable std::mutex lock_;
  std::optional<bool> moves_;
  std::optional<bool> conditionalDeletes_;
  std::optional<bool> conditionalWrites_;
};

}  // namespace VabeKit
