// The engine's construction, its sync anchor in the meta table, and item lookups.
#include "VabeKit/sync/DriveSync.h"

#include "platform/foundation/UUID.h"

namespace VabeKit {

std::shared_ptr<DriveSync> DriveSync::make(DriveS3Client client, std::shared_ptr<DriveSyncState> state,
                                           std::filesystem::path scratch, std::int64_t folderMoveLimit, Clock now) {
  return std::make_shared<DriveSync>(Passkey{}, std::move(client), std::move(state), std::move(scratch),
                                     folderMoveLimit, std::move(now));
}

DriveSync::DriveSync(Passkey, DriveS3Client client, std::shared_ptr<DriveSyncState> state,
                     std::filesystem::path scratch, std::int64_t folderMoveLimit, Clock now)
    : client_(std::move(client)),
      state_(std::move(state)),
      scratch_(std::move(scratch)),
      now_(std::move(now)),
      folderMoveLimit_(folderMoveLimit),
      claims_(state_) {
  // The engine's own copy of the client keeps its open uploads in the store, so
  // that one a crash cut short is aborted at the next start.
  client_.setUploadJournal(uploadJournalFor(state_));
}

std::optional<Data> DriveSync::currentAnchor() {
  if (state_->meta("primed") != "1") return std::nullopt;
  auto anchor = storedAnchor();
  if (!anchor) return std::nullopt;
  return anchor->data();
}

std::optional<DriveSyncAnchor> DriveSync::storedAnchor() {
  auto epoch = state_->meta("epoch");
  if (!epoch) return std::nullopt;
  auto modeText = state_->meta("mode");
  if (!modeText) return std::nullopt;
  auto mode = DriveSyncAnchor::modeFromRawValue(*modeText);
  if (!mode) return std::nullopt;
  auto positionText = state_->meta("position");
  if (!positionText) return std::nullopt;
  auto position = parseDecimalInt64(*positionText);
  if (!position) return std::nullopt;
  return DriveSyncAnchor{*epoch, *mode, *position};
}

void DriveSync::store(const DriveSyncAnchor& anchor) {
  state_->setMeta("epoch", anchor.epoch);
  state_->setMeta("mode", std::string(DriveSyncAnchor::rawValue(anchor.mode)));
  state_->setMeta("position", std::to_string(anchor.position));
}

DriveItem DriveSync::item(const std::string& id) {
  auto row = state_->itemWithId(id);
  if (!row) throw DriveSyncError::noSuchItem();
  return *row;
}

}  // namespace VabeKit
