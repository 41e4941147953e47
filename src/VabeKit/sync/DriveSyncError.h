#pragma once
// The engine's one error type. Every public operation of the engine converts
// whatever failed with `from`, once, at its boundary.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "VabeKit/model/DriveItem.h"
#include "VabeKit/Error.h"

namespace VabeKit {

class DriveSyncError : public Error {
 public:
  enum class Kind {
    collision,
    excluded,
    folderTooLarge,
    moveRefused,
    notAuthenticated,
    serverUnreachable,
    failed,
    noSuchItem,
    anchorExpired,
    directoryNotEmpty,
    deletionRejected,
    cannotRename,
    quotaExceeded,
    cancelled,
  };

  // `occupant` is the item that already has the name, when known.
  static DriveSyncError collision(std::optional<DriveItem> occupant);
  static DriveSyncError excluded(std::string text);
  static DriveSyncError folderTooLarge(std::int64_t count, std::int64_t limit);
  static DriveSyncError moveRefused(std::string text);
  static DriveSyncError notAuthenticated(std::string text);
  static DriveSyncError serverUnreachable(std::string text);
  static DriveSyncError failed(std::string text);
  static DriveSyncError noSuchItem();
  static DriveSyncError anchorExpired();
  static DriveSyncError directoryNotEmpty();
  static DriveSyncError deletionRejected();
  static DriveSyncError cannotRename();
  static DriveSyncError quotaExceeded();
  static DriveSyncError cancelled();

  // Converts any failure: an engine error stays as it is, cancellation and the
  // object store's errors map to their cases, anything else becomes `failed`
  // with the failure's own text.
  static DriveSyncError from(std::exception_ptr error);
  // The same conversion, for a failure that came after the Drive had carried the
  // request out (`done`), or that came before it (a mark an inner step set goes;
  // one that this request's own write may have reached the Drive stays).
  static DriveSyncError from(std::exception_ptr error, bool done);

  Kind kind() const noexcept { return kind_; }
  const std::optional<DriveItem>& occupant() const noexcept { return occupant_; }
  // The payload of excluded, moveRefused, notAuthenticated, serverUnreachable and failed.
  const std::string& text() const noexcept { return text_; }
  // The payload of folderTooLarge.
  std::int64_t count() const noexcept { return count_; }
  std::int64_t limit() const noexcept { return limit_; }
  // The failure `from` converted, when it converted one: the object store's
  // answer, a local file's or the state store's error. Lets whoever tells the
  // user say where the failure lay; it takes no part in equality.
  const std::exception_ptr& cause() const noexcept { return cause_; }
  // Whether the Drive had already carried the request out (stored the upload,
  // made the move, deleted the item) when this failure ended it: only this
  // Mac's record of it is missing, which the next call reads back from the
  // Drive. Lets whoever tells the user say what was done; no part of equality.
  bool doneOnDrive() const noexcept { return doneOnDrive_; }
  // Whether the Drive may have carried the request out, unknown to this Mac: the
  // request was cut short once it had gone out in full, and a look at what the
  // Drive holds could not tell. The next call reads it back. No part of equality.
  bool mayBeDoneOnDrive() const noexcept { return mayBeDoneOnDrive_ && !doneOnDrive_; }
  // A cancellation of this request's own write, cut short once it had gone out in full.
  static DriveSyncError cancelledOnTheWay();

  bool operator==(const DriveSyncError& other) const;

 private:
  DriveSyncError(Kind kind, std::string description);
  static DriveSyncError converted(std::exception_ptr error);

  Kind kind_;
  std::optional<DriveItem> occupant_;
  std::string text_;
  std::int64_t count_ = 0;
  std::int64_t limit_ = 0;
  std::exception_ptr cause_;
  bool doneOnDrive_ = false;
  bool mayBeDoneOnDrive_ = false;
};

}  // namespace VabeKit
