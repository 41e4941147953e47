#include "VabeDrive/DriveErrors.h"

#include "VabeDrive/FileProviderItem.h"
#include "VabeKit/sync/DriveSyncError.h"
#include "VabeKit/model/DriveSyncStateError.h"
#include "platform/fileprovider/FileProviderError.h"

namespace VabeDrive::DriveErrors {
namespace {

using Code = platform::FileProviderErrorCode;
using platform::PlatformError;
using VabeKit::DriveSyncError;

PlatformError mapped(const DriveSyncError& error) {
  // Cases whose text the user should see carry it; the others have codes the
  // system explains itself.
  const auto described = [&](Code code) { return PlatformError::fileProvider(code, error.description()); };
  const auto bare = [](Code code) { return PlatformError::fileProvider(code); };
  switch (error.kind()) {
    case DriveSyncError::Kind::collision:
      if (error.occupant()) return PlatformError::collisionWithItem(FileProviderItem::make(*error.occupant()));
      return bare(Code::filenameCollision);
    case DriveSyncError::Kind::excluded: return described(Code::excludedFromSync);
    case DriveSyncError::Kind::folderTooLarge: return described(Code::cannotSynchronize);
    case DriveSyncError::Kind::moveRefused: return described(Code::cannotSynchronize);
    case DriveSyncError::Kind::notAuthenticated: return described(Code::notAuthenticated);
    case DriveSyncError::Kind::serverUnreachable: return described(Code::serverUnreachable);
    case DriveSyncError::Kind::failed: return described(Code::cannotSynchronize);
    case DriveSyncError::Kind::noSuchItem: return bare(Code::noSuchItem);
    case DriveSyncError::Kind::anchorExpired: return bare(Code::syncAnchorExpired);
    case DriveSyncError::Kind::directoryNotEmpty: return bare(Code::directoryNotEmpty);
    case DriveSyncError::Kind::deletionRejected: return bare(Code::deletionRejected);
    case DriveSyncError::Kind::cannotRename: return described(Code::cannotSynchronize);
    case DriveSyncError::Kind::quotaExceeded: return bare(Code::insufficientQuota);
    case DriveSyncError::Kind::cancelled: return PlatformError::userCancelled();
  }
  return described(Code::cannotSynchronize);
}

}  // namespace

std::exception_ptr system(std::exception_ptr error) {
  if (!error) return error;
  try {
    std::rethrow_exception(error);
  } catch (const PlatformError&) {
    return error;
  } catch (const DriveSyncError& engineError) {
    // The system reads the code; the error it came from stays underneath, for
    // whoever tells a person where the failure lay. A copy: the object a task
    // threw is then let go on that task's own thread, while the copy goes
    // wherever the answer goes.
    return std::make_exception_ptr(mapped(engineError).withUnderlyingError(std::make_exception_ptr(engineError)));
  } catch (const VabeKit::DriveSyncStateError& storeError) {
    return std::make_exception_ptr(PlatformError::fileProvider(Code::cannotSynchronize, storeError.description())
                                       .withUnderlyingError(std::make_exception_ptr(storeError)));
  } catch (...) {
    return error;
  }
}

}  // namespace VabeDrive::DriveErrors
