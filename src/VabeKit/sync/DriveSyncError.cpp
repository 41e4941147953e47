/*
 * Turns failures from other layers into the engine's one error type. Named factories build each
 * kind, with its description and payload. The one-argument from sorts a caught exception through
 * converted, which passes object store errors on to fromObjectStore, and then attaches the
 * original as the cause where that adds something. The two-argument from also sets whether the
 * Drive had finished the request. Errors are plain values, so marks set by an inner step travel
 * with each copy.
 */
#include "VabeKit/sync/DriveSyncError.h"

#include "VabeKit/client/DriveS3Error.h"
#include "VabeKit/sync/DriveItemClaims.h"
#include "platform/tasks/Cancellation.h"

namespace VabeKit {

DriveSyncError::DriveSyncError(Kind kind, std::string description) : Error(std::move(description)), kind_(kind) {}

DriveSyncError DriveSyncError::collision(std::optional<DriveItem> occupant) {
  DriveSyncError error(Kind::collision, "another item has that name");
  error.occupant_ = std::move(occupant);
  return error;
}

DriveSyncError DriveSyncError::excluded(std::string text) {
  // The text serves twice, as description and as payload, so it is copied here before the move
  // below empties it.
  DriveSyncError error(Kind::excluded, text);
  error.text_ = std::move(text);
  return error;
}

DriveSyncError DriveSyncError::folderTooLarge(std::int64_t count, std::int64_t limit) {
  DriveSyncError error(Kind::folderTooLarge, "This folder holds " + std::to_string(count) +
                                                 " files; Finder renames or moves folders of up to " +
                                                 std::to_string(limit) + ".");
  error.count_ = count;
  error.limit_ = limit;
  return error;
}

DriveSyncError DriveSyncError::moveRefused(std::string text) {
  DriveSyncError error(Kind::moveRefused, text);
  error.text_ = std::move(text);
  return error;
}

DriveSyncError DriveSyncError::notAuthenticated(std::string text) {
  DriveSyncError error(Kind::notAuthenticated, text);
  error.text_ = std::move(text);
  return error;
}

DriveSyncError DriveSyncError::serverUnreachable(std::string text) {
  DriveSyncError error(Kind::serverUnreachable, text);
  error.text_ = std::move(text);
  return error;
}

DriveSyncError DriveSyncError::failed(std::string text) {
  DriveSyncError error(Kind::failed, text);
  error.text_ = std::move(text);
  return error;
}

DriveSyncError DriveSyncError::noSuchItem() { return DriveSyncError(Kind::noSuchItem, "no such item"); }
DriveSyncError DriveSyncError::anchorExpired() { return DriveSyncError(Kind::anchorExpired, "the sync anchor expired"); }
DriveSyncError DriveSyncError::directoryNotEmpty() {
  return DriveSyncError(Kind::directoryNotEmpty, "the folder is not empty");
}
DriveSyncError DriveSyncError::deletionRejected() {
  return DriveSyncError(Kind::deletionRejected, "the file changed on Quillmere since");
}
DriveSyncError DriveSyncError::cannotRename() {
  return DriveSyncError(Kind::cannotRename,
                        "Renaming and moving in Finder need a newer Quillmere Drive; until it is deployed, rename on "
                        "the dashboard.");
}
DriveSyncError DriveSyncError::quotaExceeded() { return DriveSyncError(Kind::quotaExceeded, "the Drive is full"); }
DriveSyncError DriveSyncError::cancelled() { return DriveSyncError(Kind::cancelled, "cancelled"); }

bool DriveSyncError::operator==(const DriveSyncError& other) const {
  // The description needs no comparing: the factories build it from the kind and these payloads
  // alone.
  return kind_ == other.kind_ && occupant_ == other.occupant_ && text_ == other.text_ && count_ == other.count_ &&
         limit_ == other.limit_;
}

namespace {

DriveSyncError fromObjectStore(const DriveS3Error& error) {
  using S3 = DriveS3Error::Kind;
  switch (error.kind()) {
    case S3::unauthorized:
      return DriveSyncError::notAuthenticated(error.text());
    case S3::transport:
      return DriveSyncError::serverUnreachable(error.text());
    case S3::server:
      // A 503 counts as the server being out of reach, while a status below 500, such as 409,
      // becomes a plain failure.
      return error.status() >= 500 ? DriveSyncError::serverUnreachable(error.description())
                                   : DriveSyncError::failed(error.description());
    case S3::slowDown:
      return DriveSyncError::serverUnreachable(error.description());
    case S3::notFound:
      return DriveSyncError::noSuchItem();
    case S3::quotaExceeded:
      return DriveSyncError::quotaExceeded();
    // Whether the request had been sent is lost here, and a plain cancellation gets no cause
    // either. Code that must know, like the cut-short handling of deletions, has to ask the
    // original exception before converting it.
    case S3::cancelled:
      return DriveSyncError::cancelled();
    case S3::accessDenied:
    case S3::accountProblem:
    case S3::tooLarge:
    case S3::notImplemented:
    case S3::malformed:
    // A refused condition is only a general failure at this point; deleteFile catches it earlier
    // to turn it into a rejected deletion.
    case S3::preconditionFailed:
    case S3::incomplete:
    case S3::fileChanged:
      return DriveSyncError::failed(error.description());
  }
  // Reached only by a kind outside the cases above. With no default label, compilers can warn when
  // a new kind is left out.
  return DriveSyncError::failed(error.description());
}

// A cancellation that says why the work had to wait: another process held the item.
bool saysWhy(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DriveItemHeldElsewhere&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

DriveSyncError DriveSyncError::from(std::exception_ptr error) {
  DriveSyncError converted = DriveSyncError::converted(error);
  // A null error has nothing to keep, and a cause already present is never replaced.
  if (error && !converted.cause_ && (converted.kind_ != Kind::cancelled || saysWhy(error))) {
    try {
      std::rethrow_exception(error);
    } catch (const DriveSyncError&) {
      // Already the engine's own: it keeps the cause it has.
    } catch (...) {
      converted.cause_ = error;
    }
  }
  return converted;
}

DriveSyncError DriveSyncError::cancelledOnTheWay() {
  DriveSyncError error = cancelled();
  // The kind stays cancelled, so this compares equal to a plain cancellation; only the mark tells
  // them apart.
  error.mayBeDoneOnDrive_ = true;
  return error;
}

DriveSyncError DriveSyncError::from(std::exception_ptr error, bool done) {
  DriveSyncError converted = from(std::move(error));
  // Set both ways, so false clears an inner mark. With true, mayBeDoneOnDrive answers false even
  // if its own flag was set.
  converted.doneOnDrive_ = done;
  return converted;
}

DriveSyncError DriveSyncError::converted(std::exception_ptr error) {
  // Rethrowing a null exception_ptr is undefined behaviour, so it is answered first.
  if (!error) return failed("unknown failure");
  try {
    std::rethrow_exception(error);
  } catch (const DriveSyncError& engineError) {
    // This clause must precede the one for Error, its base class, which would reduce the failure
    // to its description and drop kind, payload, cause and marks.
    return engineError;
  } catch (const platform::CancellationError&) {
    return cancelled();
  } catch (const DriveS3Error& storeError) {
    return fromObjectStore(storeError);
  } catch (const Error& other) {
    return failed(other.description());
  } catch (const std::exception& other) {
    return failed(other.what());
  } catch (...) {
    return failed("unknown failure");
  }
}

}  // namespace VabeKit
