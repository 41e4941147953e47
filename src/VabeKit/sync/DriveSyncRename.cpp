// Renames and moves: the store first, so the system sees the new place at
// once, then the server through the rename gate. A refusal moves the rows
// back; a passing failure keeps the rename journaled for the next settle.
#include <exception>
#include <unordered_set>

#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/sync/DriveSync.h"
#include "VabeKit/sync/DriveSyncWriteRules.h"
#include "VabeKit/model/DriveText.h"

namespace VabeKit {

namespace Mapper = DriveItemMapper;

namespace {

using PendingRename = DriveSyncState::PendingRename;

// The refusals after which a move will not happen: the local move is undone.
bool isRefusal(DriveSyncError::Kind kind) {
  using Kind = DriveSyncError::Kind;
  switch (kind) {
    case Kind::noSuchItem:
    case Kind::collision:
    case Kind::excluded:
    case Kind::folderTooLarge:
    case Kind::moveRefused:
    case Kind::cannotRename:
      return true;
    default:
      return false;
  }
}

void add(DriveSyncState::Touched& into, const DriveSyncState::Touched& more) {
  into.ids.insert(more.ids.begin(), more.ids.end());
}

// A file row's record at another path, as the store keeps it.
DriveObject fileAt(const DriveItem& row, std::string path) {
  return DriveObject{std::move(path), row.etag.value_or(""), row.size.value_or(0), row.modified, row.mimeType, {}};
}

}  // namespace

void DriveSync::rename(const DriveItem& item, const std::string& to, const ModifyProgress& progress,
                       std::stop_token stop) {
  const PendingRename journal{item.id, item.path, to};
  state_->beginRename(journal);
  Touched touched = item.isFolder ? state_->moveSubtreeFrom(item.path, to, true)
                                  : state_->moveFileFrom(item.path, fileAt(item, to), true);
  // The system already knows where the item itself went.
  touched.ids.erase(item.id);
  state_->markPending(touched);
  dispatch(journal, item.isFolder, progress, stop);
}

void DriveSync::dispatch(const PendingRename& rename, bool isFolder, const ModifyProgress& progress,
                         std::stop_token stop) {
  auto self = shared_from_this();
  renameGate_.run(
      rename.id,
      [self, rename, isFolder, progress](std::stop_token run) { self->dispatchOnce(rename, isFolder, progress, run); },
      stop);
}

void DriveSync::dispatchOnce(const PendingRename& rename, bool isFolder, const ModifyProgress& progress,
                             std::stop_token stop) {
  // Another process carrying the same rename out goes first: it may finish it.
  auto claim = claims_.take(rename.id, stop);
  // Finished, undone or replaced meanwhile: nothing left to do.
  if (!stillPending(rename)) return;
  carryOut(rename, isFolder, progress, stop);
}

bool DriveSync::stillPending(const PendingRename& rename) {
  auto journal = state_->pendingRename(rename.id);
  return journal && DriveText::equivalent(journal->from, rename.from) &&
         DriveText::equivalent(journal->to, rename.to);
}

void DriveSync::carryOut(const PendingRename& rename, bool isFolder, const ModifyProgress& progress,
                         std::stop_token stop) {
  std::vector<std::string> leftBehind;
  try {
    leftBehind = isFolder ? moveFolderOnDriveFrom(rename.from, rename.to, progress, stop)
                          : moveFileOnDriveFrom(rename.from, rename.to, stop);
  } catch (const DriveSyncError& refusal) {
    if (!isRefusal(refusal.kind())) throw;
    undo(rename, isFolder, refusal.kind() == DriveSyncError::Kind::noSuchItem, stop);
    if (refusal.kind() == DriveSyncError::Kind::collision)
      throw DriveSyncError::collision(learnTaken(rename.to, stop));
    throw;
  }
  // The Drive holds the move: what fails now only keeps this Mac from recording it.
  try {
    finishMoved(rename, isFolder, leftBehind, stop);
  } catch (...) {
    throw DriveSyncError::from(std::current_exception(), true);
  }
}

void DriveSync::finishMoved(const PendingRename& rename, bool isFolder, const std::vector<std::string>& leftBehind,
                            std::stop_token stop) {
  // Both places are read back after the rename's end, so nothing the feed
  // showed at the old place while the rename was pending (taken then as the
  // move's own, and dropped) is missed. The reread is noted first: a process
  // killed before it has read them leaves the reading to the next call.
  state_->beginReread(rename);
  // The journal of the move's copies goes with the rename's end, not before:
  // a dispatch resumed before then knows every copy already made as its own.
  state_->finishRename(rename, now_());
  Touched touched;
  // A folder of local-only rows has nothing on the server to read back.
  const bool onServer = !isFolder || !state_->filesUnder(rename.to).empty();
  if (onServer) touched = readPlace(rename.to, stop);
  for (const std::string& source : leftBehind) add(touched, readPlace(source, stop));
  // What went up into the folder's old place while it moved (another process
  // writing into it) stayed there: stored where it is, not taken for moved.
  if (isFolder && onServer) add(touched, readPlace(rename.from, stop));
  state_->markPending(touched);
  state_->endReread(rename);
}

void DriveSync::undo(const PendingRename& rename, bool isFolder, bool gone, std::stop_token stop) {
  // As when a move is finished: until both places are read back, the next call reads them.
  state_->beginReread(rename);
  Touched touched;
  if (gone) {
    touched = isFolder ? state_->removeSubtree(rename.to, false) : state_->removeFile(rename.to, false);
  } else if (isFolder) {
    touched = state_->moveSubtreeFrom(rename.to, rename.from, false);
  } else if (auto row = state_->itemWithPath(rename.to)) {
    touched = state_->moveFileFrom(rename.to, fileAt(*row, rename.from), false);
  }
  state_->endRename(rename.id, now_());
  add(touched, readPlace(rename.from, stop));
  // The new place may hold something else by now: a file's too.
  add(touched, readPlace(rename.to, stop));
  touched.ids.erase(rename.id);
  state_->markPending(touched);
  state_->endReread(rename);
}

void DriveSync::readBack(const PendingRename& rename, std::stop_token stop) {
  Touched touched = readPlace(rename.to, stop);
  add(touched, readPlace(rename.from, stop));
  state_->markPending(touched);
  state_->endReread(rename);
}

DriveSync::Touched DriveSync::readPlace(const std::string& path, std::stop_token stop) {
  // It stands in for the feed's changes there that were dropped while the
  // rename was pending, so rows the Drive lacks go as a deletion from the
  // feed takes them: with the server folders that holds nothing any more.
  return reconcile(path, false, stop);
}

bool DriveSync::stillRereading(const PendingRename& rename) {
  for (const PendingRename& left : state_->rereads())
    if (left == rename) return true;
  return false;
}

void DriveSync::settleByDrive(const PendingRename& rename, std::stop_token stop) {
  const bool isFolder = Mapper::isFolderPath(rename.to);
  // Begun by copying: the objects may lie partly at each place, and only
  // carrying the move out makes the folder whole in one place again.
  if (state_->journalsCopiesOf(rename)) {
    carryOut(rename, isFolder, {}, stop);
    return;
  }
  // Local-only rows: the Drive has nothing to move.
  if (isFolder && state_->filesUnder(rename.to).empty()) {
    state_->finishRename(rename, now_());
    return;
  }
  const bool atNew = isOccupied(rename.to, stop);
  // A folder's old place may hold what a colleague put there since: only the
  // files that moved count, or such a file would undo a move the Drive holds.
  const bool atOld = isFolder ? holdsMovedFiles(rename, stop) : isOccupied(rename.from, stop);
  if (atNew && !atOld) {
    finishMoved(rename, isFolder, {}, stop);  // the move reached the Drive; its answer did not come back
    return;
  }
  // Never reached the Drive, or the item is gone from it: the rows go back, or go.
  undo(rename, isFolder, !atOld, stop);
}

bool DriveSync::holdsMovedFiles(const PendingRename& rename, std::stop_token stop) {
  std::unordered_set<std::string> moved;
  for (const DriveItem& row : state_->filesUnder(rename.to)) moved.insert(row.path);
  for (const DriveObject& object : client_.listAll(rename.from, stop))
    if (moved.contains(Mapper::rebase(object.path, rename.from, rename.to))) return true;
  return false;
}

void DriveSync::settleLeftRenames(std::stop_token stop) {
  std::vector<PendingRename> renames;
  try {
    renames = state_->pendingRenames();
  } catch (...) {
    return;
  }
  for (const PendingRename& rename : renames) {
    try {
      // Skipped while its request still runs, in this process or another one.
      auto claim = claims_.tryTakeAlone(rename.id);
      if (claim && stillPending(rename)) settleByDrive(rename, stop);
    } catch (...) {
      // It stays pending: listings map the server's paths through it, and the
      // next call tries again.
    }
  }
  std::vector<PendingRename> rereads;
  try {
    rereads = state_->rereads();
  } catch (...) {
    return;
  }
  for (const PendingRename& reread : rereads) {
    try {
      auto claim = claims_.tryTakeAlone(reread.id);
      // A later rename of the item, still pending, goes first.
      if (claim && !state_->pendingRename(reread.id) && stillRereading(reread)) readBack(reread, stop);
    } catch (...) {
      // It stays noted, and the next call reads both places.
    }
  }
}

void DriveSync::settleAround(const std::string& path, std::stop_token stop) {
  for (const PendingRename& rename : state_->pendingRenames()) {
    if (!DriveSyncWriteRules::isAround(rename.to, path)) continue;
    // The request that made the rename ends first: it carries the move out, or
    // leaves it to be settled here by what the Drive holds.
    auto claim = claims_.takeAlone(rename.id, stop);
    if (stillPending(rename)) settleByDrive(rename, stop);
  }
  // A move ends once its places were read back: a write into them waits for
  // that, so the reading cannot take the write's new row for one the Drive lacks.
  for (const PendingRename& reread : state_->rereads()) {
    if (!DriveSyncWriteRules::isAround(reread.to, path)) continue;
    auto claim = claims_.takeAlone(reread.id, stop);
    if (!state_->pendingRename(reread.id) && stillRereading(reread)) readBack(reread, stop);
  }
}

}  // namespace VabeKit
