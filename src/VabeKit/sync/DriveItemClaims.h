#pragma once
// One process at a time renames or moves an item on the server: every process
// on the state database (other extension processes, other hosts) waits while
// another one's claim on the item stands, and takes over the claim of a
// process that has ended. Within this process a claim is shared: the request
// that holds it and the dispatch it waits for run under the same claim.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "VabeKit/model/DriveSyncState.h"
#include "platform/tasks/Task.h"

namespace VabeKit {

// A wait for another process's claim that its caller gave up (cancelled, or out
// of time) while that process still held the item. It is a cancellation, and
// says who held what.
class DriveItemHeldElsewhere : public platform::CancellationError {
 public:
  DriveItemHeldElsewhere(std::string path, std::string holder) : path_(std::move(path)), holder_(std::move(holder)) {}
  // The item's path in the store ("" when unknown): where the other process's rename put it.
  const std::string& path() const noexcept { return path_; }
  // The other process as a person finds it: "vabe-drive-host, pid 1234".
  const std::string& holder() const noexcept { return holder_; }

 private:
  std::string path_;
  std::string holder_;
};

class DriveItemClaims {
 public:
  // Lets go of its share of the claim when it goes out of scope.
  class Claim {
   public:
    Claim(DriveItemClaims& claims, std::string id) : claims_(&claims), id_(std::move(id)) {}
    Claim(Claim&& other) noexcept : claims_(other.claims_), id_(std::move(other.id_)) { other.claims_ = nullptr; }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      if (claims_) claims_->release(id_);
    }

   private:
    DriveItemClaims* claims_;
    std::string id_;
  };

  explicit DriveItemClaims(std::shared_ptr<DriveSyncState> state);

  // Waits until no other running process holds `id`, then claims it. Throws
  // DriveItemHeldElsewhere when `stop` is stopped first, and the store's error.
  Claim take(const std::string& id, std::stop_token stop);
  // Claims `id` for this caller alone, without waiting: absent while anyone
  // holds it, in this process or in another running one. Until it is let go
  // of, `take` in this process waits as it would for another process.
  std::optional<Claim> tryTakeAlone(const std::string& id);
  // Waits until nobody holds `id`, then claims it alone. The caller must hold
  // no claim itself, or two waiters could wait on each other. Throws
  // platform::CancellationError when `stop` is stopped first, and the store's error.
  Claim takeAlone(const std::string& id, std::stop_token stop);

 private:
  // Gives the other process's identity in `holder` when it holds `id`.
  bool tryTake(const std::string& id, std::string& holder);
  std::optional<Claim> tryTakeAlone(const std::string& id, std::string& holder);
  // The claims table's liveness check, noting whom it asked about in `holder`.
  static std::function<bool(const std::string&)> runningHolder(std::string& holder);
  // Waits, as `take` does, until `attempt` succeeds.
  template <class Attempt>
  void waitFor(const std::string& id, Attempt attempt, std::stop_token stop);
  void release(const std::string& id) noexcept;
  // Removes this process's claim on `id` from the store; the caller holds the mutex.
  void letGo(const std::string& id);
  DriveItemHeldElsewhere heldBy(const std::string& id, const std::string& holder);
  // Tries again to let go of the claims whose release failed; the caller holds the mutex.
  void releaseLeftClaims();

  std::shared_ptr<DriveSyncState> state_;
  std::string owner_;
  std::mutex mutex_;
  std::condition_variable_any released_;
  std::unordered_map<std::string, int> held_;  // this process's claims and how many share each
  std::unordered_set<std::string> alone_;        // claims of held_ that are not shared
  std::unordered_set<std::string> unreleased_;   // claims let go of here whose store row stayed
  std::uint64_t releases_ = 0;
};

}  // namespace VabeKit
