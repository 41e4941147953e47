// Single-item reads against the server: what it holds at a path, copying that
// into the store, and downloading a file's contents.
#include <system_error>

#include "platform/foundation/UUID.h"
#include "VabeKit/sync/DriveSync.h"
#include "VabeKit/model/DriveText.h"

namespace VabeKit {

namespace {

bool isNotFound(const DriveS3Error& error) { return error.kind() == DriveS3Error::Kind::notFound; }

}  // namespace

std::optional<DriveObject> DriveSync::current(const std::string& path, std::stop_token stop) {
  try {
    return client_.head(path, stop);
  } catch (const DriveS3Error& error) {
    if (isNotFound(error)) return std::nullopt;
    throw;
  }
}

std::optional<DriveItem> DriveSync::learn(const std::string& path, std::stop_token stop) {
  auto object = current(path, stop);
  if (!object) return std::nullopt;
  state_->markPending(state_->upsertFile(*object));
  return state_->itemWithPath(path);
}

DriveSync::Fetched DriveSync::fetch(const std::string& id, std::stop_token stop) {
  auto row = state_->itemWithId(id);
  if (!row || row->isFolder) throw DriveSyncError::noSuchItem();
  std::filesystem::create_directories(scratch_);
  const auto url = scratch_ / ("fetch-" + platform::newUUIDString());

  try {
    std::optional<DriveObject> answer;
    try {
      answer = client_.get(row->path, url, stop);
    } catch (const DriveS3Error& error) {
      if (!isNotFound(error)) throw;
      // A local rename the server has not caught up with: the bytes still lie
      // at the old path. One more try there, no further.
      auto remote = DriveSyncState::PendingRename::remote(row->path, state_->pendingRenames());
      if (!DriveText::equivalent(remote, row->path)) {
        try {
          answer = client_.get(remote, url, stop);
        } catch (const DriveS3Error& retryError) {
          if (!isNotFound(retryError)) throw;
        }
      }
    }
    if (answer) {
      // Where the answer is of the version the store knows, its bytes must be as
      // many as the store knows that version by: a shorter answer that called
      // itself whole is no copy of the file. A newer version may differ in size.
      if (row->etag && !row->etag->empty() && *row->etag == answer->etag && row->size && *row->size != answer->size)
        throw DriveS3Error::incomplete(answer->size, *row->size);
      DriveObject object{row->path, answer->etag, answer->size, answer->modified, answer->mimeType, {}};
      state_->markPending(state_->upsertFile(object));
      auto refreshed = state_->itemWithId(id);
      if (!refreshed) throw DriveSyncError::noSuchItem();
      return {url, *refreshed};
    }
  } catch (...) {
    auto failure = std::current_exception();
    std::error_code ignored;
    std::filesystem::remove(url, ignored);
    throw DriveSyncError::from(failure);
  }

  // Gone from the server: the row goes too, and the next batch reports it.
  state_->markPending(state_->removeFile(row->path, false));
  throw DriveSyncError::noSuchItem();
}

}  // namespace VabeKit
