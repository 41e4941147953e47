// Deletions: a file goes only while the server still holds the version the
// deletion was made on; a folder goes with every key under it that this Mac
// knows at its stored version. Whatever changed elsewhere comes back instead.
#include <exception>
#include <unordered_set>

#include "VabeKit/model/DriveConflictRule.h"
#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveText.h"
#include "VabeKit/sync/DriveSync.h"
#include "VabeKit/sync/DriveSyncS3Failures.h"
#include "VabeKit/sync/DriveSyncWriteRules.h"

namespace VabeKit {

namespace Mapper = DriveItemMapper;

namespace {

using Kind = DriveS3Error::Kind;

void add(DriveSyncState::Touched& into, const DriveSyncState::Touched& more) {
  into.ids.insert(more.ids.begin(), more.ids.end());
}

}  // namespace

void DriveSync::deleteItem(const std::string& id, const std::optional<std::string>& base, bool recursive,
                           std::stop_token stop) {
  // Whether this request's own deletion has begun (see modify).
  bool ownRequest = false;
  try {
    recoverOnce(stop);
    settleLeftRenames(stop);
    if (id.empty()) throw DriveSyncError::noSuchItem();
    auto item = state_->itemWithId(id);
    if (!item) return;  // already gone
    // Until the item stays where it was settled: a move that began meanwhile
    // (another process on the store) ends first, reading its new place back
    // included, or that reading would take the objects deleted there for
    // ones the Drive still holds.
    for (std::string settled;;) {
      settled = item->path;
      settleAround(settled, stop);
      item = state_->itemWithId(id);
      if (!item) return;
      if (DriveText::equivalent(item->path, settled)) break;
    }
    ownRequest = true;
    if (item->isFolder) deleteFolder(*item, recursive, stop);
    else deleteFile(*item, base, stop);
  } catch (...) {
    if (!ownRequest) throw DriveSyncError::from(std::current_exception(), false);
    throw DriveSyncError::from(std::current_exception());
  }
}

void DriveSync::reset() { state_->reset(); }

void DriveSync::deleteFolder(const DriveItem& folder, bool recursive, std::stop_token stop) {
  if (!recursive && state_->hasChildren(folder.path)) throw DriveSyncError::directoryNotEmpty();

  const std::vector<DriveItem> files = state_->filesUnder(folder.path);
  // A folder of local rows only asks nothing of the Drive.
  const bool onDrive = !files.empty();
  if (onDrive) {
    const auto plan = DriveSyncWriteRules::folderDeletion(client_.listAll(folder.path, stop), files);
    std::vector<std::string> failed;
    try {
      failed = client_.deleteItem(plan.keys, stop);
    } catch (...) {
      settleCutShortFolderDeletion(folder, plan.keys, std::current_exception());
    }
    if (!failed.empty())
      throw DriveSyncError::serverUnreachable(std::to_string(failed.size()) + " files could not be deleted");

    if (!plan.unseen.empty()) {
      // Files added or changed elsewhere stay: the folder comes back holding them.
      std::unordered_set<std::string> kept;
      for (const DriveObject& object : plan.unseen) kept.insert(object.path);
      Touched touched;
      for (const DriveItem& file : files)
        if (!kept.contains(file.path)) add(touched, state_->removeFile(file.path, true));
      for (const DriveObject& object : plan.unseen) add(touched, state_->upsertFile(object));
      state_->markPending(touched);
      throw DriveSyncError::deletionRejected();
    }
  }

  recordDeleted(folder, onDrive);
}

void DriveSync::deleteFile(const DriveItem& file, const std::optional<std::string>& base, std::stop_token stop) {
  auto rejected = [&](const DriveObject& server) {
    state_->markPending(state_->upsertFile(server));
    return DriveSyncError::deletionRejected();
  };

  if (const auto server = current(file.path, stop)) {
    const std::optional<std::string> compared = base ? base : file.etag;
    if (!DriveConflictRule::mayDelete(compared, server->etag)) throw rejected(*server);
    // With If-Match, an edit that lands after the check above is refused by
    // the store instead of deleted.
    std::optional<std::string> ifMatch;
    if (honoursConditionalDeletes(stop)) ifMatch = server->etag;
    try {
      client_.deleteItem(file.path, ifMatch, stop);
    } catch (const DriveS3Error& error) {
      if (error.requestSent()) settleCutShortDeletion(file, ifMatch, std::current_exception());
      if (error.kind() == Kind::preconditionFailed) {
        if (const auto now = current(file.path, stop)) throw rejected(*now);
      } else if (error.kind() != Kind::notFound) {
        throw;
      }
    }
  }

  recordDeleted(file, true);
}

void DriveSync::recordDeleted(const DriveItem& item, bool doneOnDrive) {
  // The Drive no longer holds the item: what fails now only keeps this Mac from recording it.
  try {
    Touched touched = item.isFolder ? state_->removeSubtree(item.path, true) : state_->removeFile(item.path, true);
    touched.ids.erase(item.id);
    state_->markPending(touched);
  } catch (...) {
    throw DriveSyncError::from(std::current_exception(), doneOnDrive);
  }
}

bool DriveSync::honoursConditionalDeletes(std::stop_token stop) {
  if (auto known = capabilities_.conditionalDeletes()) return *known;
  try {
    const bool honours = client_.checksConditionalDeletes(stop);
    capabilities_.setConditionalDeletes(honours);
    return honours;
  } catch (const DriveS3Error& error) {
    if (DriveSyncS3Failures::isPassing(error)) throw;
    return false;  // a store that refuses the probe outright: delete as a plain store, and ask again next time
  }
}

}  // namespace VabeKit
