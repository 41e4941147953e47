// Moves on the server: the service's own move where it offers one, else a
// copy of each object followed by a delete of its source. Every copy is
// journaled with a token before it is sent and carries that token, so a later
// run recognizes its own copies and resumes an interrupted move; every source
// is deleted only while it still holds the version that was copied.
#include "platform/foundation/UUID.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/sync/DriveSync.h"
#include "VabeKit/sync/DriveSyncMoveMetadata.h"
#include "VabeKit/sync/DriveSyncWriteRules.h"
#include "VabeKit/model/DriveText.h"
#include "platform/foundation/TimeZone.h"
#include "platform/tasks/Task.h"

namespace VabeKit {

namespace Mapper = DriveItemMapper;

namespace {

constexpr const char* kUnknownMimeType = "application/octet-stream";
constexpr const char* kMoveHeader = DriveSyncMoveMetadata::tokenHeader;
constexpr const char* kMoveSourceHeader = DriveSyncMoveMetadata::sourceHeader;
constexpr int kCopyAttempts = 3;
constexpr std::array<std::string_view, 3> kRefusedMoveCodes{"FolderIntoItself", "FolderHasHiddenFiles",
                                                            "FolderTooLarge"};

using Kind = DriveS3Error::Kind;

bool metadataEquals(const DriveObject& object, const char* name, std::string_view value) {
  return DriveSyncMoveMetadata::holds(object, name, value);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

// Sets a header, replacing one of the same name in any case.
void setHeader(DriveHeaders& headers, const std::string& name, std::string value) {
  std::erase_if(headers, [&](const auto& entry) { return equalsIgnoringCase(entry.first, name); });
  headers[name] = std::move(value);
}

}  // namespace

std::vector<std::string> DriveSync::moveFolderOnDriveFrom(const std::string& from, const std::string& to,
                                                          const ModifyProgress& progress, std::stop_token stop) {
  // Only folders below: the bucket holds nothing for them.
  if (state_->filesUnder(to).empty()) return {};
  bool moved = false;
  try {
    moved = facadeMoveFrom(from, to, stop);
  } catch (const DriveS3Error& error) {
    if (error.kind() == Kind::notFound) {
      if (!client_.list(from, std::nullopt, std::nullopt, 1, stop).objects.empty()) throw DriveSyncError::noSuchItem();
      if (client_.list(to, std::nullopt, std::nullopt, 1, stop).objects.empty()) throw DriveSyncError::noSuchItem();
      return {};  // already at its new prefix
    }
    if (error.kind() == Kind::preconditionFailed) throw DriveSyncError::collision(std::nullopt);
    throw;
  }
  if (moved) return {};
  requireConditionalDeletes(stop);
  return copyFolderFrom(from, to, progress, stop);
}

std::vector<std::string> DriveSync::moveFileOnDriveFrom(const std::string& from, const std::string& to,
                                                        std::stop_token stop) {
  // Gone, or moved already: only an empty old place and an occupied new one count as done.
  auto settled = [&]() -> std::vector<std::string> {
    if (!current(to, stop)) throw DriveSyncError::noSuchItem();
    if (current(from, stop)) throw DriveSyncError::noSuchItem();
    return {};
  };
  try {
    if (facadeMoveFrom(from, to, stop)) return {};
    requireConditionalDeletes(stop);
    // The journal row stays until the rename ends (DriveSyncState::finishRename).
    if (copyThenDeleteFrom(from, to, false, stop)) return {from};
    return {};
  } catch (const DriveS3Error& error) {
    if (error.kind() == Kind::notFound) return settled();
    if (error.kind() == Kind::preconditionFailed) throw DriveSyncError::collision(std::nullopt);
    throw;
  } catch (const DriveSyncError& error) {
    if (error.kind() == DriveSyncError::Kind::noSuchItem) return settled();
    throw;
  }
}

bool DriveSync::facadeMoveFrom(const std::string& from, const std::string& to, std::stop_token stop) {
  if (capabilities_.moves() == false) return false;
  bool moved = false;
  try {
    moved = client_.moveFrom(from, to, stop);
  } catch (const DriveS3Error& error) {
    // A failed precondition says the name is taken only when something is
    // there; a plain store answers every POST it does not know that way.
    if (error.kind() == Kind::preconditionFailed && !isOccupied(to, stop)) {
      capabilities_.setMoves(false);
      return false;
    }
    if (error.kind() == Kind::accessDenied || error.kind() == Kind::tooLarge)
      throw DriveSyncError::moveRefused(error.text());
    if (error.kind() == Kind::server && error.status() == 400 && error.code() &&
        std::find(kRefusedMoveCodes.begin(), kRefusedMoveCodes.end(), *error.code()) != kRefusedMoveCodes.end())
      throw DriveSyncError::moveRefused(error.message() && !error.message()->empty() ? *error.message()
                                                                                      : *error.code());
    throw;
  }
  if (!moved) capabilities_.setMoves(false);
  return moved;
}

bool DriveSync::isOccupied(const std::string& path, std::stop_token stop) {
  if (!Mapper::isFolderPath(path)) return current(path, stop).has_value();
  return !client_.list(path, std::nullopt, std::nullopt, 1, stop).objects.empty();
}

void DriveSync::requireConditionalDeletes(std::stop_token stop) {
  if (!capabilities_.conditionalDeletes())
    capabilities_.setConditionalDeletes(client_.checksConditionalDeletes(stop));
  if (capabilities_.conditionalDeletes() != true) throw DriveSyncError::cannotRename();
}

bool DriveSync::copyThenDeleteFrom(const std::string& from, const std::string& to, bool finish,
                                   std::stop_token stop) {
  auto finished = [&] {
    if (finish) state_->finishMoveFrom(from, to);
  };
  for (int attempt = 1;; ++attempt) {
    platform::checkCancellation(stop);
    std::optional<std::string> token;
    if (auto journaled = state_->journaledMoveFrom(from, to)) token = journaled->token;
    const auto destination = current(to, stop);
    const bool ours = token && destination && metadataEquals(*destination, kMoveHeader, *token);
    // Someone else's object: never overwritten.
    if (destination && !ours) throw DriveS3Error::preconditionFailed();

    const auto source = current(from, stop);
    if (!source) {
      if (!ours) throw DriveSyncError::noSuchItem();
      finished();  // an earlier run moved it all the way
      return false;
    }

    if (!ours || !metadataEquals(*destination, kMoveSourceHeader, source->etag)) {
      const std::string moveToken = token.value_or(platform::newUUIDString());
      // Journaled before the copy is sent, so a crash after it still knows the copy is ours.
      state_->journalMoveFrom(from, to, moveToken);
      DriveHeaders metadata(source->metadata.begin(), source->metadata.end());
      setHeader(metadata, "Content-Type", source->mimeType.value_or(kUnknownMimeType));
      setHeader(metadata, kMoveHeader, moveToken);
      setHeader(metadata, kMoveSourceHeader, source->etag);
      const DriveWriteCondition condition =
          destination ? DriveWriteCondition::etag(destination->etag) : DriveWriteCondition::absent();
      try {
        client_.copyFrom(from, to, condition, source->etag, metadata, stop);
      } catch (const DriveS3Error& error) {
        if (error.kind() == Kind::tooLarge) throw DriveSyncError::moveRefused(error.text());
        if (error.kind() != Kind::preconditionFailed) throw;
        if (attempt == kCopyAttempts)
          throw DriveSyncError::serverUnreachable("the file kept changing while it was moved");
        continue;
      }
    }

    try {
      client_.deleteItem(from, source->etag, stop);
    } catch (const DriveS3Error& error) {
      if (error.kind() == Kind::notFound) {
        finished();
        return false;
      }
      if (error.kind() != Kind::preconditionFailed) throw;
      // A refusal is read as a failed condition also when no new version
      // caused it (a conflicting request answered 409): only a source that
      // really changed stays behind, else the copy and its source would both
      // remain. Any other refusal leaves the move journaled, to be finished later.
      const auto now = current(from, stop);
      if (now && DriveText::equivalent(now->etag, source->etag))
        throw DriveSyncError::serverUnreachable("the moved file's old copy could not be removed yet");
      finished();
      return now.has_value();  // changed after the copy: it stays, and the copy holds its earlier version
    }
    finished();
    return false;
  }
}

std::vector<std::string> DriveSync::copyFolderFrom(const std::string& from, const std::string& to,
                                                   const ModifyProgress& progress, std::stop_token stop) {
  std::vector<DriveObject> sources = client_.listAll(from, stop);
  std::erase_if(sources, [](const DriveObject& object) { return !Mapper::isShown(object.path); });
  std::unordered_set<std::string> sourcePaths;
  sourcePaths.reserve(sources.size());
  for (const DriveObject& source : sources) sourcePaths.insert(source.path);

  // The copies an earlier run (or a run cut short) journaled for this move.
  const auto journal = state_->journaledCopiesOf({"", from, to});
  std::unordered_map<std::string, const DriveSyncState::JournaledCopy*> byDestination;
  for (const auto& copy : journal) byDestination.emplace(copy.to, &copy);
  bool begun = !journal.empty();

  // Everything already under the new prefix is a journaled copy of this move,
  // or someone else's. Before the first copy, someone else's object makes the
  // whole move a collision and nothing is sent. Once copies were made, only
  // going on leaves the folder whole in one place: the object stays, and a
  // file of the move that needs its name goes beside it as a conflicted copy.
  std::int64_t done = 0;
  std::unordered_set<std::string> ours, taken;
  for (const DriveObject& existing : client_.listAll(to, stop)) {
    const std::string& destination = existing.path;
    if (auto journaled = byDestination.find(destination); journaled != byDestination.end()) {
      const auto copy = current(destination, stop);
      if (copy && metadataEquals(*copy, kMoveHeader, journaled->second->token)) {
        ours.insert(destination);
        if (!sourcePaths.contains(journaled->second->from)) ++done;  // moved completely
        continue;
      }
    }
    if (!begun) throw DriveSyncError::collision(std::nullopt);
    taken.insert(destination);
  }

  const auto count = done + static_cast<std::int64_t>(sources.size());
  if (count > folderMoveLimit_) throw DriveSyncError::folderTooLarge(count, folderMoveLimit_);

  // Each source goes where the journal already sends it (a conflicted copy's
  // name chosen by an earlier run), else to its place under the new prefix.
  std::unordered_map<std::string, std::string> journaledPlace;
  for (const auto& copy : journal) {
    if (taken.contains(copy.to)) continue;
    auto [place, fresh] = journaledPlace.emplace(copy.from, copy.to);
    if (!fresh && ours.contains(copy.to)) place->second = copy.to;
  }

  std::vector<std::string> leftBehind;
  const auto total = static_cast<std::int64_t>(sources.size());
  for (std::int64_t i = 0; i < total; ++i) {
    const std::string& source = sources[static_cast<std::size_t>(i)].path;
    const auto journaled = journaledPlace.find(source);
    const std::string destination =
        journaled != journaledPlace.end() ? journaled->second : Mapper::rebase(source, from, to);
    try {
      if (copyIntoMovedFolder(source, destination, taken, begun, stop)) leftBehind.push_back(source);
    } catch (const DriveSyncError& error) {
      if (error.kind() != DriveSyncError::Kind::noSuchItem) throw;  // vanished since the listing: skipped
    }
    if (progress) progress(i + 1, total);
  }
  // The journal rows of the copies stay until the rename ends (DriveSyncState::finishRename).
  return leftBehind;
}

bool DriveSync::copyIntoMovedFolder(const std::string& source, const std::string& destination,
                                    std::unordered_set<std::string>& taken, bool& begun, std::stop_token stop) {
  const std::string folder = Mapper::parentOf(destination);
  const std::string name = Mapper::nameOf(destination);
  std::string place = destination;
  for (int attempt = 0; attempt <= DriveSyncWriteRules::conflictCopyAttempts; ++attempt) {
    if (attempt > 0)
      place = DriveSyncWriteRules::conflictCopyPath(folder, name, now_(), attempt, platform::TimeZone::current());
    if (taken.contains(place)) continue;
    try {
      const bool stayedBehind = copyThenDeleteFrom(source, place, false, stop);
      begun = true;
      return stayedBehind;
    } catch (const DriveS3Error& error) {
      if (error.kind() != Kind::preconditionFailed) throw;
    }
    // Someone else's object took the name since the listing. A journal row
    // written for it names no copy of ours.
    taken.insert(place);
    state_->finishMoveFrom(source, place);
    if (!begun) throw DriveSyncError::collision(std::nullopt);
  }
  throw DriveSyncError::failed("no free name for a conflicted copy of " + name);
}

}  // namespace VabeKit
