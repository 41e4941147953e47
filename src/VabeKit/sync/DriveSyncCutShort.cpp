// Writes cut short on their way: a cancellation that came once the request had
// reached the Drive, while its answer was on its way back. The Drive may have
// carried the request out all the same, so a short look at what it holds tells
// what the request did, where that can be told: this Mac records it, and the
// request says it, never "nothing was done" when something may have been.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <unordered_set>

#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveText.h"
#include "VabeKit/sync/DriveSync.h"
#include "VabeKit/sync/DriveSyncWriteRules.h"
#include "platform/tasks/Task.h"

namespace VabeKit {

namespace {

using Kind = DriveS3Error::Kind;

// The token of one look: the request's own is stopped already, so the look has
// one that stops after `DriveSync::lookAfterCutShort`. The state store's waits
// for other processes' writes end with it too.
class CutShortLook {
 public:
  explicit CutShortLook(std::atomic<int>& looking)
      : looking_(looking),
        timer_([source = source_](std::stop_token ended) {
          try {
            platform::sleepFor(DriveSync::lookAfterCutShort, ended);
            source->request_stop();
          } catch (const platform::CancellationError&) {
            // The look ended first.
          }
        }),
        current_(source_->get_token()) {
    ++looking_;
  }
  ~CutShortLook() {
    timer_.cancel();
    --looking_;
  }
  CutShortLook(const CutShortLook&) = delete;
  CutShortLook& operator=(const CutShortLook&) = delete;

  std::stop_token token() const noexcept { return source_->get_token(); }

 private:
  std::atomic<int>& looking_;
  std::shared_ptr<std::stop_source> source_ = std::make_shared<std::stop_source>();
  platform::Task<void> timer_;
  platform::CurrentCancellation current_;
};

// A cancellation that leaves unknown what the Drive did: not one that came once
// the Drive had carried the request out, which says so already.
bool isOpenCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::CancellationError&) {
    return true;
  } catch (const DriveS3Error& storeError) {
    return storeError.kind() == Kind::cancelled;
  } catch (const DriveSyncError& engineError) {
    return engineError.kind() == DriveSyncError::Kind::cancelled && !engineError.doneOnDrive();
  } catch (...) {
    return false;
  }
}

// Whether the request the failure cut short had gone out whole.
bool requestSentIn(const std::exception_ptr& error) {
  std::exception_ptr next = error;
  for (int depth = 0; next && depth < 8; ++depth) {
    try {
      std::rethrow_exception(next);
    } catch (const DriveS3Error& storeError) {
      return storeError.requestSent();
    } catch (const DriveSyncError& engineError) {
      next = engineError.cause();
    } catch (...) {
      return false;
    }
  }
  return false;
}

bool sameEtag(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The failure of a request the Drive carried out although it was cut short.
[[noreturn]] void throwDone(const std::exception_ptr& error) { throw DriveSyncError::from(error, true); }

}  // namespace

std::optional<std::string> DriveSync::storedAfterCutShort(const std::string& path, std::int64_t size,
                                                          const DriveWriteCondition& condition,
                                                          const std::optional<std::string>& sentEtag) {
  const CutShortLook look(looking_);
  std::optional<DriveObject> now;
  try {
    now = current(path, look.token());
  } catch (...) {
    throw DriveSyncError::cancelledOnTheWay();
  }
  if (now && sentEtag && now->size == size && sameEtag(now->etag, *sentEtag)) return now->etag;
  // The upload may still land while the Drive holds what its condition asked for.
  using Condition = DriveWriteCondition::Kind;
  const bool asBefore = condition.kind() == Condition::absent ? !now
                        : condition.kind() == Condition::etag ? now && sameEtag(now->etag, condition.etagValue())
                                                              : true;
  // Anything else (another size: not these bytes) shuts a conditional upload out for good.
  const bool shutOut = !asBefore && (!now || now->size != size) && capabilities_.conditionalWrites() == true;
  if (shutOut) return std::nullopt;
  throw DriveSyncError::cancelledOnTheWay();
}

void DriveSync::settleCutShortDeletion(const DriveItem& file, const std::optional<std::string>& ifMatch,
                                       std::exception_ptr error) {
  if (!requestSentIn(error)) std::rethrow_exception(error);
  const CutShortLook look(looking_);
  std::optional<DriveObject> now;
  try {
    now = current(file.path, look.token());
  } catch (...) {
    throw DriveSyncError::cancelledOnTheWay();
  }
  if (!now) {
    recordDeleted(file, true);
    throwDone(error);
  }
  // Another version stands there: a deletion made on a version cannot take it.
  if (ifMatch && !sameEtag(now->etag, *ifMatch)) throw DriveS3Error::cancelled();
  throw DriveSyncError::cancelledOnTheWay();
}

void DriveSync::settleCutShortFolderDeletion(const DriveItem& folder, const std::vector<std::string>& keys,
                                             std::exception_ptr error) {
  if (!isOpenCancellation(error)) std::rethrow_exception(error);
  const CutShortLook look(looking_);
  std::size_t left = 0, others = 0;
  try {
    const std::unordered_set<std::string> deleting(keys.begin(), keys.end());
    for (const DriveObject& object : client_.listAll(folder.path, look.token()))
      ++(deleting.contains(object.path) ? left : others);
  } catch (...) {
    throw DriveSyncError::cancelledOnTheWay();
  }
  // What came under it from elsewhere meanwhile stays, and the next call shows it.
  if (left == 0 && others == 0) {
    recordDeleted(folder, true);
    throwDone(error);
  }
  // Every key still there, and no batch had gone: nothing of it was deleted.
  if (left == keys.size() && !requestSentIn(error)) std::rethrow_exception(error);
  throw DriveSyncError::cancelledOnTheWay();
}

void DriveSync::settleCutShortRename(const DriveSyncState::PendingRename& rename, bool isFolder,
                                     std::exception_ptr error) {
  if (!isOpenCancellation(error)) std::rethrow_exception(error);
  enum class Found { ended, notBegun, moved, unknown };
  const auto look = [&] {
    const CutShortLook looking(looking_);
    try {
      // A refusal ended it already; or another caller's run may still carry it out.
      if (!stillPending(rename)) return Found::ended;
      if (renameGate_.isRunning(rename.id)) return Found::unknown;
      // Begun on the Drive: its move request went out, or a copy of it was made.
      if (!requestSentIn(error) && !state_->journalsCopiesOf(rename)) return Found::notBegun;
      const bool atNew = isOccupied(rename.to, looking.token());
      const bool atOld = isFolder ? holdsMovedFiles(rename, looking.token()) : isOccupied(rename.from, looking.token());
      if (!atNew || atOld) return Found::unknown;
    } catch (...) {
      return Found::unknown;
    }
    // Read back within the look, or else by the next call, which finds the rename still noted.
    try {
      finishMoved(rename, isFolder, {}, looking.token());
    } catch (...) {
    }
    return Found::moved;
  };
  switch (look()) {
    case Found::ended:
    case Found::notBegun:
      std::rethrow_exception(error);
    case Found::moved:
      throwDone(error);
    case Found::unknown:
      break;
  }
  throw DriveSyncError::cancelledOnTheWay();
}

}  // namespace VabeKit
