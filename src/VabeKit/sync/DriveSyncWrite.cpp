// Changes to an existing item: a new name or place first, then new contents,
// written only over the version the change was made on. When the server has
// moved on, the local bytes go up beside the item as a conflict copy.
#include <exception>

#include "VabeKit/model/DriveConflictRule.h"
#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/sync/DriveSync.h"
#include "VabeKit/sync/DriveSyncMoveMetadata.h"
#include "VabeKit/sync/DriveSyncWriteRules.h"
#include "VabeKit/model/DriveText.h"
#include "platform/tasks/Task.h"

namespace VabeKit {

namespace Mapper = DriveItemMapper;
namespace Rules = DriveSyncWriteRules;

namespace {

constexpr const char* kUnknownMimeType = "application/octet-stream";

bool isConditionFailure(const DriveS3Error& error) {
  return error.kind() == DriveS3Error::Kind::preconditionFailed || error.kind() == DriveS3Error::Kind::notFound;
}

}  // namespace

DriveSync::Modified DriveSync::modify(const std::string& id, const std::optional<std::string>& base,
                                      const Change& change, const ModifyProgress& progress, std::stop_token stop) {
  // Whether this request's own move or upload has begun: only then is a failure
  // after the Drive carried something out this request's own.
  bool ownRequest = false;
  try {
    recoverOnce(stop);
    settleLeftRenames(stop);
    if (id.empty()) throw DriveSyncError::noSuchItem();
    // A second request for this item starts from what the first left, so it
    // cannot replace the first one's rename while that is on its way.
    auto turn = modifyTurns_.take(id, stop);

    auto item = state_->itemWithId(id);
    if (!item) throw DriveSyncError::noSuchItem();
    auto movesFrom = [&](const DriveItem& now) {
      return !DriveText::equivalent(change.parentId.value_or(now.parentId), now.parentId) ||
             !DriveText::equivalent(change.name.value_or(now.name), now.name);
    };
    // A new name or place is given under the item's claim, which keeps every
    // other process from renaming it meanwhile; one that began a rename before
    // the claim was taken is waited for, and the item read again.
    std::optional<DriveItemClaims::Claim> claim;
    settleAround(item->path, stop);
    item = state_->itemWithId(id);
    if (!item) throw DriveSyncError::noSuchItem();
    if (movesFrom(*item)) {
      claim.emplace(claims_.take(id, stop));
      // A rename of the item whose request ended without carrying it out. Its
      // target may no longer be where the item lies (a folder above moved
      // since), so settling around the item would not find it: settled here,
      // under the claim, before the item is read again.
      if (auto left = state_->pendingRename(id)) settleByDrive(*left, stop);
      item = state_->itemWithId(id);
      if (!item) throw DriveSyncError::noSuchItem();
    }
    // Renamed or moved by another request since this one was made: that move stands.
    const bool lostToAnotherMove = claim && change.baseMetadataVersion && movedSince(*item, *change.baseMetadataVersion);

    const std::string parentId = change.parentId.value_or(item->parentId);
    const std::string name = change.name.value_or(item->name);
    if (!lostToAnotherMove && movesFrom(*item)) {
      auto parent = state_->itemWithId(parentId);
      if (!parent || !parent->isFolder) throw DriveSyncError::noSuchItem();
      if (auto reason = Mapper::refusalForName(name, parent->path)) throw DriveSyncError::excluded(*reason);
      if (auto sibling = state_->siblingNamed(name, parent->path, item->id)) throw DriveSyncError::collision(*sibling);

      const std::string newPath = Mapper::childOf(parent->path, name, item->isFolder);
      if (item->isFolder && Rules::movesIntoItself(item->path, newPath))
        throw DriveSyncError::moveRefused("a folder cannot move into itself");
      if (item->isFolder &&
          longestPathUnder(item->path, newPath) > static_cast<std::int64_t>(Rules::maxPathBytes))
        throw DriveSyncError::moveRefused("a path under it would be longer than " +
                                          std::to_string(Rules::maxPathBytes) + " bytes");
      if (!DriveText::equivalent(newPath, item->path)) {
        ownRequest = true;
        try {
          rename(*item, newPath, progress, stop);
        } catch (...) {
          settleCutShortRename({item->id, item->path, newPath}, item->isFolder, std::current_exception());
        }
      }
      item = state_->itemWithId(id);
      if (!item) throw DriveSyncError::noSuchItem();
    }

    if (change.contents && !item->isFolder) {
      ownRequest = true;
      return write(*item, *change.contents, base, change.mimeType, progress, stop);
    }
    return {*item, false};
  } catch (...) {
    // A settle of an earlier rename may have carried that one out: not this request.
    if (!ownRequest) throw DriveSyncError::from(std::current_exception(), false);
    throw DriveSyncError::from(std::current_exception());
  }
}

bool DriveSync::movedSince(const DriveItem& item, const Data& version) {
  const auto place = DriveItem::placeFromMetadataVersion(version);
  if (!place) return false;
  const auto& [path, name] = *place;
  if (!DriveText::equivalent(name, item.name)) return true;
  const std::string parentPath = Mapper::parentOf(path);
  if (DriveText::equivalent(parentPath, Mapper::parentOf(item.path))) return false;
  // Another path for the same parent is a folder above that moved, not this item:
  // only a parent folder that still stands where the version saw it was left.
  if (parentPath.empty()) return !item.parentId.empty();
  auto parentThen = state_->itemWithPath(parentPath);
  return parentThen && parentThen->id != item.parentId;
}

DriveSync::Modified DriveSync::write(const DriveItem& item, const std::filesystem::path& contents,
                                     const std::optional<std::string>& base,
                                     const std::optional<std::string>& mimeType, const ModifyProgress& progress,
                                     std::stop_token stop) {
  std::string mime;
  if (mimeType) {
    mime = *mimeType;
  } else if (item.mimeType) {
    mime = *item.mimeType;
  } else {
    auto server = current(item.path, stop);
    mime = server && server->mimeType ? *server->mimeType : kUnknownMimeType;
  }

  // Bytes in all, for the progress; the row takes the size of what went up.
  const std::int64_t size = DriveS3Client::sizeOf(contents);
  DriveProgress uploaded;
  if (progress) uploaded = [progress, size](std::int64_t done) { progress(done, size); };
  const DriveWriteCondition condition = DriveConflictRule::condition(base ? base : item.etag);

  auto put = [&](const DriveWriteCondition& on) { return upload(item.path, contents, mime, on, uploaded, stop); };
  auto stored = [&](const DriveUpload& sent) -> Modified {
    // The Drive holds the new contents: what fails now only keeps this Mac from recording them.
    try {
      const Touched recorded = state_->upsertFile(DriveObject{item.path, sent.etag, sent.size, now_(), mime, {}});
      // Cancelled on its way, and stored all the same: recorded, and the request fails as done.
      if (stop.stop_requested()) {
        state_->markPending(recorded);
        platform::checkCancellation(stop);
      }
      auto row = state_->itemWithId(item.id);
      if (!row) throw DriveSyncError::noSuchItem();
      return {*row, false};
    } catch (...) {
      throw DriveSyncError::from(std::current_exception(), true);
    }
  };

  std::optional<DriveUpload> first;
  try {
    first = put(condition);
  } catch (const DriveS3Error& error) {
    if (!isConditionFailure(error)) throw;
  }
  if (first) return stored(*first);

  auto server = current(item.path, stop);
  // Deleted meanwhile: once more, still refusing to overwrite whatever appears in between.
  if (!server) return stored(put(DriveWriteCondition::absent()));
  // The server still holds the very version the change was made on, so the
  // refusal was not a newer version (a conflicting request, a lost multipart
  // upload): one more try on the same condition instead of a needless copy.
  if (condition.kind() == DriveWriteCondition::Kind::etag &&
      DriveText::equivalent(server->etag, condition.etagValue()))
    return stored(put(condition));
  // A move by copying gives the object a new etag (a multipart object's
  // changes), and the copy names the version it was made from: that version
  // is the base, so the new contents go on the copy.
  if (condition.kind() == DriveWriteCondition::Kind::etag && DriveSyncMoveMetadata::holds(*server, DriveSyncMoveMetadata::sourceHeader, condition.etagValue()))
    return stored(put(DriveWriteCondition::etag(server->etag)));

  auto copy = uploadConflictCopyOf(item, contents, mime, stop);
  state_->markPending(state_->upsertFile(*server));
  auto row = state_->itemWithId(item.id);
  if (!row) throw DriveSyncError::noSuchItem();
  return {*row, true, std::move(copy)};
}

std::int64_t DriveSync::longestPathUnder(const std::string& folder, const std::string& movedTo) {
  return Rules::longestPathAfterMove(state_->filesUnder(folder), folder, movedTo);
}

}  // namespace VabeKit
