// What a crash leaves behind, cleared at the next start: multipart uploads the
// store still holds and the work folders of uploads and downloads. Renames
// left pending are settled at every call (DriveSyncRename.cpp).
#include "VabeKit/client/DriveUploadJournal.h"
#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/sync/DriveSync.h"
#include "platform/posix/ProcessIdentity.h"
#include "platform/posix/TemporaryDirectory.h"
#include "platform/posix/WorkFolder.h"

namespace VabeKit {

namespace {

// Keeps the client's open uploads in the state store, owned by this process.
class StoreUploadJournal final : public DriveUploadJournal {
 public:
  explicit StoreUploadJournal(std::shared_ptr<DriveSyncState> state) : state_(std::move(state)) {}

  void began(const std::string& path, const std::string& uploadId) override {
    static const std::string owner = platform::currentProcessIdentity();
    state_->keepUpload({uploadId, path, owner});
  }
  void ended(const std::string& uploadId) noexcept override {
    try {
      state_->forgetUpload(uploadId);
    } catch (...) {
      // The next start finds the store no longer holds it.
    }
  }

 private:
  std::shared_ptr<DriveSyncState> state_;
};

}  // namespace

std::shared_ptr<DriveUploadJournal> DriveSync::uploadJournalFor(std::shared_ptr<DriveSyncState> state) {
  return std::make_shared<StoreUploadJournal>(std::move(state));
}

void DriveSync::recoverOnce(std::stop_token stop) {
  int expected = 0;
  if (!recovery_.compare_exchange_strong(expected, 1)) return;  // done, or under way in another request
  bool complete = true;
  try {
    for (const auto& upload : state_->keptUploads()) {
      if (platform::isProcessRunning(upload.owner)) continue;
      try {
        client_.abortUpload(upload.path, upload.id, stop);
      } catch (const DriveS3Error& error) {
        // Not found: completed or aborted before the crash; the store holds nothing of it.
        if (error.kind() != DriveS3Error::Kind::notFound) {
          complete = false;
          continue;
        }
      }
      state_->forgetUpload(upload.id);
    }
  } catch (...) {
    complete = false;
  }
  platform::sweepLeftWorkFolders(platform::temporaryDirectory().path, std::string(DriveS3Client::partFolderPrefix));
  platform::sweepLeftWorkFolders(scratch_, std::string(DriveHTTPTransport::downloadFolderPrefix));
  recovery_ = complete ? 2 : 0;
}

}  // namespace VabeKit
