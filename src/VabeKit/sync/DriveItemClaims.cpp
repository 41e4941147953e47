#include "VabeKit/sync/DriveItemClaims.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/posix/ProcessIdentity.h"
#include "platform/tasks/Task.h"

namespace VabeKit {

namespace {

// Another process lets go of a claim without telling this one: it is looked
// for again after a short wait, growing while the other one works on.
constexpr std::chrono::milliseconds firstWait{5};
constexpr std::chrono::milliseconds longestWait{100};
// How long cancelled work tries to let go of a claim while another process
// writes to the store: its answer waits for it.
constexpr std::chrono::milliseconds cancelledRelease{200};

}  // namespace

DriveItemClaims::DriveItemClaims(std::shared_ptr<DriveSyncState> state)
    : state_(std::move(state)), owner_(platform::currentProcessIdentity()) {}

bool DriveItemClaims::tryTake(const std::string& id, std::string& holder) {
  std::lock_guard lock(mutex_);
  releaseLeftClaims();
  if (alone_.contains(id)) return false;
  auto found = held_.find(id);
  if (found == held_.end()) {
    if (!state_->claimItem(id, owner_, runningHolder(holder))) return false;
    found = held_.emplace(id, 0).first;
  }
  ++found->second;
  return true;
}

std::function<bool(const std::string&)> DriveItemClaims::runningHolder(std::string& holder) {
  return [&holder](const std::string& other) {
    holder = other;
    return platform::isProcessRunning(other);
  };
}

template <class Attempt>
void DriveItemClaims::waitFor(const std::string& id, Attempt attempt, std::stop_token stop) {
  auto wait = firstWait;
  for (std::string holder; !attempt(holder); holder.clear()) {
    // A wait for another process says which one held the item; one within this process is a plain cancellation.
    if (stop.stop_requested()) {
      if (!holder.empty()) throw heldBy(id, holder);
      platform::checkCancellation(stop);
    }
    std::unique_lock lock(mutex_);
    // Woken early when this process lets go of a claim; another process's end is only seen by looking.
    const auto seen = releases_;
    released_.wait_for(lock, stop, wait, [&] { return releases_ != seen; });
    wait = std::min(wait * 2, longestWait);
  }
}

DriveItemClaims::Claim DriveItemClaims::take(const std::string& id, std::stop_token stop) {
  waitFor(id, [&](std::string& holder) { return tryTake(id, holder); }, stop);
  return Claim(*this, id);
}

DriveItemHeldElsewhere DriveItemClaims::heldBy(const std::string& id, const std::string& holder) {
  std::string path;
  try {
    if (auto item = state_->itemWithId(id)) path = item->path;
  } catch (...) {
    // Said without the path.
  }
  return DriveItemHeldElsewhere(std::move(path), platform::processShownAs(holder));
}

DriveItemClaims::Claim DriveItemClaims::takeAlone(const std::string& id, std::stop_token stop) {
  std::optional<Claim> claim;
  waitFor(
      id,
      [&](std::string& holder) {
        auto taken = tryTakeAlone(id, holder);
        if (taken) claim.emplace(std::move(*taken));
        return claim.has_value();
      },
      stop);
  return std::move(*claim);
}

std::optional<DriveItemClaims::Claim> DriveItemClaims::tryTakeAlone(const std::string& id) {
  std::string holder;
  return tryTakeAlone(id, holder);
}

std::optional<DriveItemClaims::Claim> DriveItemClaims::tryTakeAlone(const std::string& id, std::string& holder) {
  std::lock_guard lock(mutex_);
  releaseLeftClaims();
  if (held_.contains(id)) return std::nullopt;
  if (!state_->claimItem(id, owner_, runningHolder(holder))) return std::nullopt;
  held_.emplace(id, 1);
  alone_.insert(id);
  return Claim(*this, id);
}

void DriveItemClaims::releaseLeftClaims() {
  for (auto left = unreleased_.begin(); left != unreleased_.end();) {
    try {
      if (!held_.contains(*left)) state_->releaseItem(*left, owner_);
      left = unreleased_.erase(left);
    } catch (...) {
      ++left;
    }
  }
}

void DriveItemClaims::letGo(const std::string& id) {
  // Let go of even when the work was cancelled: other processes wait for it.
  if (!platform::CurrentCancellation::token().stop_requested()) {
    const platform::CurrentCancellation uncancelled{std::stop_token{}};
    state_->releaseItem(id, owner_);
    return;
  }
  // Work that was cut short answers at once: while another process keeps the
  // store locked (a cancelled wait for it fails at once), it tries again for a
  // moment only. A claim not let go of then is at this process's next claim,
  // or when it ends.
  const auto until = std::chrono::steady_clock::now() + cancelledRelease;
  for (;;) {
    try {
      state_->releaseItem(id, owner_);
      return;
    } catch (const platform::CancellationError&) {
      if (std::chrono::steady_clock::now() >= until) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DriveItemClaims::release(const std::string& id) noexcept {
  {
    std::lock_guard lock(mutex_);
    auto found = held_.find(id);
    if (found == held_.end() || --found->second > 0) return;
    held_.erase(found);
    alone_.erase(id);
    ++releases_;
    try {
      letGo(id);
    } catch (...) {
      // Let go of at the next claim: other processes wait for it while this one runs.
      try {
        unreleased_.insert(id);
      } catch (...) {
      }
    }
  }
  released_.notify_all();
}

}  // namespace VabeKit
