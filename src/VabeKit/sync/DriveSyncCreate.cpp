// New items: a folder is a local-only row until a file lies beneath it; a file
// is uploaded only where nothing is stored yet. Adoption of an item the server
// already holds, and the conflict copies that keep local bytes beside it.
#include <exception>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveText.h"
#include "VabeKit/sync/DriveSync.h"
#include "VabeKit/sync/DriveSyncWriteRules.h"
#include "platform/foundation/TimeZone.h"
#include "platform/tasks/Task.h"

namespace VabeKit {

namespace Mapper = DriveItemMapper;

namespace {

constexpr const char* kUnknownMimeType = "application/octet-stream";

}  // namespace

DriveItem DriveSync::create(const NewItem& request, const std::optional<std::filesystem::path>& contents,
                            const UploadProgress& progress, std::stop_token stop) {
  // Once the Drive holds the file, what fails only keeps this Mac from recording it.
  bool uploaded = false;
  try {
    recoverOnce(stop);
    settleLeftRenames(stop);
    auto parent = state_->itemWithId(request.parentId);
    if (!parent || !parent->isFolder) throw DriveSyncError::noSuchItem();
    // Until the folder stays where it was settled: a rename that began meanwhile
    // (another process on the store) is carried out before anything goes up into
    // the place it moved the folder to.
    for (std::string settled;;) {
      settled = parent->path;
      settleAround(settled, stop);
      parent = state_->itemWithId(request.parentId);
      if (!parent || !parent->isFolder) throw DriveSyncError::noSuchItem();
      if (parent->path == settled) break;
    }

    if (auto reason = Mapper::refusalForName(request.name, parent->path)) throw DriveSyncError::excluded(*reason);
    if (request.isPackage) throw DriveSyncError::excluded("packages stay on this Mac");

    const std::string path = Mapper::childOf(parent->path, request.name, request.isFolder);
    if (auto sibling = state_->siblingNamed(request.name, parent->path, std::nullopt)) {
      if (request.isFolder && sibling->isFolder && sibling->path == path) return *sibling;
      throw DriveSyncError::collision(*sibling);
    }
    // The bucket knows folders only as key prefixes: nothing to send yet.
    if (request.isFolder) return state_->addLocalFolder(path);

    if (!contents) throw DriveSyncError::failed("no contents to upload");
    const std::string mimeType = request.mimeType.value_or(kUnknownMimeType);
    DriveUpload sent;
    try {
      sent = upload(path, *contents, mimeType, DriveWriteCondition::absent(), progress, stop);
    } catch (const DriveS3Error& error) {
      // Only a failed precondition says the name is taken; anything else is what it is.
      if (error.kind() != DriveS3Error::Kind::preconditionFailed) throw;
      throw DriveSyncError::collision(learn(path, stop));
    }
    uploaded = true;
    const Touched recorded = state_->upsertFile(DriveObject{path, sent.etag, sent.size, now_(), mimeType, {}});
    // Cancelled on its way, and stored all the same: recorded, and the request fails as done.
    if (stop.stop_requested()) {
      state_->markPending(recorded);
      platform::checkCancellation(stop);
    }
    // The folder moved while the file went up (another request, or another
    // process on the store): the file stayed behind or went along.
    if (auto now = state_->itemWithId(request.parentId); now && now->path != parent->path)
      return placeAfterFolderMove(path, request, stop);
    auto stored = state_->itemWithPath(path);
    if (!stored) throw DriveSyncError::noSuchItem();
    return *stored;
  } catch (...) {
    throw DriveSyncError::from(std::current_exception(), uploaded);
  }
}

DriveItem DriveSync::placeAfterFolderMove(const std::string& uploaded, const NewItem& request, std::stop_token stop) {
  // Once the move has ended, the Drive says where the file is: where it went
  // up when the move had listed the folder before, else moved along with it.
  auto parent = state_->itemWithId(request.parentId);
  if (parent) settleAround(parent->path, stop);
  Touched touched = reconcile(uploaded, stop);
  std::optional<std::string> movedTo;
  parent = state_->itemWithId(request.parentId);
  if (parent && parent->isFolder) {
    movedTo = Mapper::childOf(parent->path, request.name, false);
    if (*movedTo != uploaded) {
      auto more = reconcile(*movedTo, stop);
      touched.ids.insert(more.ids.begin(), more.ids.end());
    }
  }
  state_->markPending(touched);
  if (movedTo)
    if (auto item = state_->itemWithPath(*movedTo)) return *item;
  if (auto item = state_->itemWithPath(uploaded)) return *item;
  throw DriveSyncError::noSuchItem();
}

DriveSync::Modified DriveSync::adopt(const DriveItem& item, const std::optional<std::filesystem::path>& contents,
                                     const std::optional<std::string>& mimeType, const SameBytes& sameBytes,
                                     std::stop_token stop) {
  try {
    if (item.isFolder) return {item, false};
    if (!contents) return {item, true};
    if (sameBytes(*contents, item)) return {item, false};
    auto copy =
        uploadConflictCopyOf(item, *contents, mimeType ? *mimeType : item.mimeType.value_or(kUnknownMimeType), stop);
    return {item, true, std::move(copy)};
  } catch (...) {
    throw DriveSyncError::from(std::current_exception());
  }
}

DriveSync::Modified DriveSync::adopt(const DriveItem& item, const std::optional<std::filesystem::path>& contents,
                                     const std::optional<std::string>& mimeType, std::stop_token stop) {
  return adopt(item, contents, mimeType, DriveContentTag::same, stop);
}

DriveItem DriveSync::uploadConflictCopyOf(const DriveItem& item, const std::filesystem::path& contents,
                                     const std::string& mimeType, std::stop_token stop) {
  const std::string parent = Mapper::parentOf(item.path);
  for (int attempt = 1; attempt <= DriveSyncWriteRules::conflictCopyAttempts; ++attempt) {
    const std::string path = DriveSyncWriteRules::conflictCopyPath(parent, item.name, now_(), attempt,
                                                                   platform::TimeZone::current());
    DriveUpload sent;
    try {
      sent = upload(path, contents, mimeType, DriveWriteCondition::absent(), {}, stop);
    } catch (const DriveS3Error& error) {
      if (error.kind() == DriveS3Error::Kind::preconditionFailed) continue;  // taken: the next name
      throw;
    }
    state_->markPending(state_->upsertFile(DriveObject{path, sent.etag, sent.size, now_(), mimeType, {}}));
    if (auto row = state_->itemWithPath(path)) return *row;
    throw DriveSyncError::noSuchItem();
  }
  throw DriveSyncError::failed("no free name for a conflict copy of " + item.name);
}

std::optional<DriveItem> DriveSync::reimported(const NewItem& request) {
  // Bytes that are not UTF-8 name no stored item; repaired, they would name another one.
  if (!DriveText::isValidUtf8(request.name)) return std::nullopt;
  auto parent = state_->itemWithId(request.parentId);
  if (!parent || !parent->isFolder) return std::nullopt;
  return state_->itemWithPath(Mapper::childOf(parent->path, request.name, request.isFolder));
}

}  // namespace VabeKit
