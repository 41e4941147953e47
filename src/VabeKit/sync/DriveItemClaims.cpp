#include "VabeKit/sync/DriveItemClaims.h"

#include <algorithm>
#include <chrono>

#include "platform/posix/ProcessIdentity.h"
#include "platform/tasks/Task.h"

namespace VabeKit {

namespace {

// Another process lets go of a claim without telling this one: it is looked
// for again after a short wait, growing while the other one works on.
constexpr std::chrono::milliseconds firstWait{5};
constexpr std::chrono::milliseconds longestWait{100};

}  // namespace

DriveItemClaims::DriveItemClaims(std::shared_ptr<DriveSyncState> state)
    : state_(std::move(state)), owner_(platform::currentProcessIdentity()) {}

bool DriveItemClaims::tryTake(const std::string& id, std::string& holder) {
  std::lock_guard lock(mutex_);
  releaseLeftClaims();
  auto found = held_.find(id);
  if (found == held_.end()) {
    const auto runs = [&holder](const std::string& other) {
      holder = other;
      return platform::isProcessRunning(other);
    };
    if (!state_->claimItem(id, owner_, runs)) return false;
    found = held_.emplace(id, 0).first;
  }
  ++found->second;
  return true;
}

DriveItemClaims::Claim DriveItemClaims::take(const std::string& id, std::stop_token stop) {
  auto wait = firstWait;
  for (std::string holder; !tryTake(id, holder);) {
    if (stop.stop_requested()) throw heldBy(id, holder);
    std::unique_lock lock(mutex_);
    // Woken early when this process lets go of a claim; another process's end is only seen by looking.
    const auto seen = releases_;
    released_.wait_for(lock, stop, wait, [&] { return releases_ != seen; });
    wait = std::min(wait * 2, longestWait);
  }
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

bool DriveItemClaims::heldElsewhere(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (held_.contains(id)) return false;
  if (!state_->claimItem(id, owner_, platform::isProcessRunning)) return true;
  state_->releaseItem(id, owner_);
  return false;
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

void DriveItemClaims::release(const std::string& id) noexcept {
  // Let go of even when the work was cancelled: other processes wait for it.
  const platform::CurrentCancellation uncancelled{std::stop_token{}};
  {
    std::lock_guard lock(mutex_);
    auto found = held_.find(id);
    if (found == held_.end() || --found->second > 0) return;
    held_.erase(found);
    ++releases_;
    try {
      state_->releaseItem(id, owner_);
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
