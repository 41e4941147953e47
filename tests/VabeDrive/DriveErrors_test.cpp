/*
 * Checks how DriveErrors::system turns errors of the sync engine and its state store into the
 * PlatformError the system reads: domain, code, optional text and colliding item. Each test wraps
 * an error in an exception_ptr, maps it and, where a platform error is expected, unpacks the
 * result through asPlatformError. Errors the mapping does not own must come back untouched. The
 * last test follows the chain of causes below a mapped error and checks that the causes leave the
 * code as it was.
 */
#include "VabeDrive/DriveErrors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "VabeDrive/FileProviderItem.h"
#include "VabeKit/client/DriveS3Error.h"
#include "VabeKit/sync/DriveItemClaims.h"
#include "VabeKit/sync/DriveSyncError.h"
#include "VabeKit/model/DriveSyncStateError.h"
#include "platform/fileprovider/FileProviderError.h"

using namespace VabeDrive;
using platform::ErrorDomain::cocoa;
using platform::ErrorDomain::fileProvider;
using platform::PlatformError;
using VabeKit::DriveSyncError;

namespace {

// An exception_ptr reveals its type only by being rethrown. Any other type falls through to the
// logic_error, which fails the calling test. The pointer must not be null, since rethrowing a null
// one is undefined.
PlatformError asPlatformError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PlatformError& platformError) {
    return platformError;
  } catch (...) {
  }
  throw std::logic_error("not a platform error");
}

// One row per kind of engine error. Four kinds share -2005 (a folder too large, a refused move, a
// general failure and a rename that is not possible), so there the text is all that tells them
// apart. Cancellation is the one row outside the file provider domain.
TEST(DriveErrors, EveryEngineErrorMapsToItsCodeAndText) {
  struct Case {
    DriveSyncError error;
    std::string_view domain;
    int code;
    // nullopt expects the mapped error to carry no description at all, which differs from an empty
    // one.
    std::optional<std::string> text;
  };
  const std::string renameText =
      "Renaming and moving in Finder need a newer Quillmere Drive; until it is deployed, rename on the dashboard.";
  const Case cases[] = {
      {DriveSyncError::collision(std::nullopt), fileProvider, -1001, std::nullopt},
      {DriveSyncError::excluded("packages stay on this Mac"), fileProvider, -2010, "packages stay on this Mac"},
      {DriveSyncError::folderTooLarge(1500, 1000), fileProvider, -2005,
       "This folder holds 1500 files; Finder renames or moves folders of up to 1000."},
      {DriveSyncError::moveRefused("the target moved"), fileProvider, -2005, "the target moved"},
      {DriveSyncError::notAuthenticated("The key was revoked."), fileProvider, -1000, "The key was revoked."},
      {DriveSyncError::serverUnreachable("timed out"), fileProvider, -1004, "timed out"},
      {DriveSyncError::failed("InternalError: try later"), fileProvider, -2005, "InternalError: try later"},
      {DriveSyncError::noSuchItem(), fileProvider, -1005, std::nullopt},
      {DriveSyncError::anchorExpired(), fileProvider, -1002, std::nullopt},
      {DriveSyncError::directoryNotEmpty(), fileProvider, -1007, std::nullopt},
      {DriveSyncError::deletionRejected(), fileProvider, -1006, std::nullopt},
      {DriveSyncError::cannotRename(), fileProvider, -2005, renameText},
      {DriveSyncError::quotaExceeded(), fileProvider, -1003, std::nullopt},
      {DriveSyncError::cancelled(), cocoa, 3072, std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the row's error in a failure message, since all rows run through the same checks.
    SCOPED_TRACE(c.error.description());
    const PlatformError mapped = asPlatformError(DriveErrors::system(std::make_exception_ptr(c.error)));
    EXPECT_EQ(mapped.domain(), c.domain);
    EXPECT_EQ(mapped.code(), c.code);
    EXPECT_EQ(mapped.userInfoDescription(), c.text);
    // Holds for the collision row too, because it is built with nullopt in place of an occupant.
    EXPECT_EQ(mapped.collidingItem(), nullptr);
  }
}

// With an occupant given, the mapped error carries an item built from it: the id becomes the item
// identifier and the name the filename.
TEST(DriveErrors, ACollisionWithAKnownItemNamesThatItem) {
  VabeKit::DriveItem occupant{.id = "file:docs/a.txt", .parentId = "dir:docs/", .path = "docs/a.txt", .name = "a.txt"};
  const PlatformError mapped =
      asPlatformError(DriveErrors::system(std::make_exception_ptr(DriveSyncError::collision(occupant))));
  EXPECT_TRUE(mapped.isFileProvider(platform::FileProviderErrorCode::filenameCollision));
  // ASSERT ends the test here on null, before the lines below dereference the item.
  ASSERT_NE(mapped.collidingItem(), nullptr);
  EXPECT_EQ(mapped.collidingItem()->itemIdentifier(), "file:docs/a.txt");
  EXPECT_EQ(mapped.collidingItem()->filename(), "a.txt");
}

// The expected text shows the prefix "Drive sync state: " put before the message the error was
// made with.
TEST(DriveErrors, AStoreErrorCannotSynchronizeWithItsDescription) {
  const PlatformError mapped =
      asPlatformError(DriveErrors::system(std::make_exception_ptr(VabeKit::DriveSyncStateError("disk I/O error"))));
  EXPECT_TRUE(mapped.isFileProvider(platform::FileProviderErrorCode::cannotSynchronize));
  EXPECT_EQ(mapped.userInfoDescription(), "Drive sync state: disk I/O error");
}

// The list covers platform errors that are already mapped, standard library exceptions, a thrown
// int that is no std::exception, and a null pointer, which must come back null.
TEST(DriveErrors, FileProviderAndForeignErrorsPassAsTheSameObject) {
  const std::exception_ptr passing[] = {
      std::make_exception_ptr(PlatformError::fileProvider(platform::FileProviderErrorCode::providerNotFound)),
      std::make_exception_ptr(PlatformError::userCancelled()),
      std::make_exception_ptr(std::filesystem::filesystem_error(
          "cannot read", "/x/domain.json", std::make_error_code(std::errc::permission_denied))),
      std::make_exception_ptr(std::runtime_error("decoding failed")),
      std::make_exception_ptr(42),
      nullptr,
  };
  // Comparing exception_ptrs compares the objects they refer to, so a rewrapped copy with equal
  // contents would fail.
  for (const auto& error : passing) EXPECT_EQ(DriveErrors::system(error), error);
}

}  // namespace

// The system reads only the code; what it was made from stays underneath, down
// to the failure the engine converted, so a person can be told the cause.
TEST(DriveErrors, TheCauseStaysUnderneathWithoutChangingTheCode) {
  // A 503 answer with this code reads as slowDown, yet the status and code received stay readable
  // on the error.
  const auto answer = VabeKit::DriveS3Error::from(503, std::string("ServiceUnavailable"), std::nullopt);
  EXPECT_EQ(answer, VabeKit::DriveS3Error::slowDown());  // the answer takes no part in equality
  EXPECT_EQ(answer.answeredStatus(), 503);
  EXPECT_EQ(answer.answeredCode(), "ServiceUnavailable");

  // Builds the chain the test then walks down: the server's answer becomes the cause of an engine
  // error, which in turn becomes the underlying error of the mapped one. The code is -1004, the
  // same as for serverUnreachable in the table above.
  const auto engine = std::make_exception_ptr(DriveSyncError::from(std::make_exception_ptr(answer)));
  const auto mapped = asPlatformError(DriveErrors::system(engine));
  EXPECT_EQ(mapped.code(), -1004);
  ASSERT_TRUE(mapped.underlyingError());
  try {
    std::rethrow_exception(mapped.underlyingError());
  } catch (const DriveSyncError& error) {
    // Checked before the rethrow below, which needs a pointer that is not null.
    ASSERT_TRUE(error.cause());
    try {
      std::rethrow_exception(error.cause());
    } catch (const VabeKit::DriveS3Error& cause) {
      EXPECT_EQ(cause.answeredStatus(), 503);
    } catch (...) {
      // Reports a cause of the wrong type as a plain failure instead of letting the exception
      // leave the test.
      ADD_FAILURE() << "another cause";
    }
  } catch (...) {
    ADD_FAILURE() << "another underlying error";
  }

  // A store error goes through without an engine error in between, so it sits directly under the
  // mapped one. Its number, 26, shows in neither the mapped code nor the text and is reached only
  // through sqliteCode.
  const auto store = std::make_exception_ptr(VabeKit::DriveSyncStateError("file is not a database", 26));
  const auto storeMapped = asPlatformError(DriveErrors::system(store));
  EXPECT_EQ(storeMapped.code(), -2005);
  EXPECT_EQ(storeMapped.userInfoDescription(), "Drive sync state: file is not a database");
  ASSERT_TRUE(storeMapped.underlyingError());
  try {
    std::rethrow_exception(storeMapped.underlyingError());
  } catch (const VabeKit::DriveSyncStateError& error) {
    EXPECT_EQ(error.sqliteCode(), 26);
  } catch (...) {
    ADD_FAILURE() << "another underlying error";
  }

  // An engine error of its own names no cause; a cancellation keeps none.
  EXPECT_FALSE(DriveSyncError::from(std::make_exception_ptr(DriveSyncError::noSuchItem())).cause());
  EXPECT_FALSE(DriveSyncError::from(std::make_exception_ptr(VabeKit::DriveS3Error::cancelled())).cause());
  // Unless it says what it waited for: another process holding the item.
  const auto held = DriveSyncError::from(
      std::make_exception_ptr(VabeKit::DriveItemHeldElsewhere("docs/", "vabe-drive-host, pid 7")));
  // The item held elsewhere counts as a cancellation when compared; its cause, checked next, is
  // what sets it apart.
  EXPECT_EQ(held, DriveSyncError::cancelled());
  ASSERT_TRUE(held.cause());
  EXPECT_THROW(std::rethrow_exception(held.cause()), VabeKit::DriveItemHeldElsewhere);
  // Even with a cause attached, the mapping still gives the code of a user's cancellation.
  EXPECT_EQ(asPlatformError(DriveErrors::system(std::make_exception_ptr(held))).code(), platform::userCancelledCode);
}
