/*
 * Pins the texts, the equality and the conversions of DriveSyncError without an engine or a Drive.
 * Expected values are built through the class's own factories, so the conversion table leans on
 * the comparison that the equality test checks: if that ignored the kind or the payload, wrong
 * conversions would pass. Failures reach from() as exception pointers, the form in which a caught
 * exception of unknown type can be handed on.
 */
#include "VabeKit/sync/DriveSyncError.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "VabeKit/client/DriveS3Error.h"
#include "VabeKit/model/DriveSyncStateError.h"
#include "platform/tasks/Cancellation.h"

using namespace VabeKit;

namespace {
// E is deduced from the argument, so the stored exception has exactly that type; naming a base
// class here would slice it. It also takes a plain int, which the last row of the table needs.
template <class E>
std::exception_ptr failure(E error) {
  return std::make_exception_ptr(std::move(error));
}
}  // namespace

TEST(DriveSyncError, Descriptions) {
  // The count found comes first and the limit second, so 1234 and 1000 swapped would show in the
  // sentence.
  EXPECT_EQ(DriveSyncError::folderTooLarge(1234, 1000).description(),
            "This folder holds 1234 files; Finder renames or moves folders of up to 1000.");
  EXPECT_EQ(DriveSyncError::collision(std::nullopt).description(), "another item has that name");
  EXPECT_EQ(DriveSyncError::moveRefused("FolderTooLarge").description(), "FolderTooLarge");
  EXPECT_EQ(DriveSyncError::anchorExpired().description(), "the sync anchor expired");
  // what() gives a C string, and EXPECT_EQ would compare the pointers instead of the characters.
  EXPECT_STREQ(DriveSyncError::cannotRename().what(),
               "Renaming and moving in Finder need a newer Quillmere Drive; until it is deployed, rename on the "
               "dashboard.");
}

TEST(DriveSyncError, EqualityComparesCaseAndPayload) {
  DriveItem occupant;
  occupant.id = "file:a";
  occupant.path = "a";
  EXPECT_EQ(DriveSyncError::collision(occupant), DriveSyncError::collision(occupant));
  EXPECT_NE(DriveSyncError::collision(occupant), DriveSyncError::collision(std::nullopt));
  // The text is the same on both sides, so only the kind can tell them apart.
  EXPECT_NE(DriveSyncError::failed("x"), DriveSyncError::serverUnreachable("x"));
  // The first numbers agree, so a comparison that stopped at the count would miss the differing
  // limit.
  EXPECT_NE(DriveSyncError::folderTooLarge(1, 2), DriveSyncError::folderTooLarge(1, 3));
}

TEST(DriveSyncError, FromConvertsEachKindOfFailure) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    DriveSyncError expected;
  };
  // The status decides between two server errors: 503 becomes serverUnreachable with its message,
  // 409 becomes failed. The 409 carries no message, so its code, BucketNotEmpty, serves as the
  // text.
  const Case cases[] = {
      {"engine error", failure(DriveSyncError::noSuchItem()), DriveSyncError::noSuchItem()},
      {"task cancelled", failure(platform::CancellationError()), DriveSyncError::cancelled()},
      {"request cancelled", failure(DriveS3Error::cancelled()), DriveSyncError::cancelled()},
      {"refused key", failure(DriveS3Error::unauthorized("Quillmere refused the Drive key")),
       DriveSyncError::notAuthenticated("Quillmere refused the Drive key")},
      {"no answer", failure(DriveS3Error::transport("no answer")), DriveSyncError::serverUnreachable("no answer")},
      {"503", failure(DriveS3Error::server(503, "InternalError", "try later")),
       DriveSyncError::serverUnreachable("try later")},
      {"409", failure(DriveS3Error::server(409, "BucketNotEmpty", std::nullopt)),
       DriveSyncError::failed("BucketNotEmpty")},
      {"slow down", failure(DriveS3Error::slowDown()), DriveSyncError::serverUnreachable("Quillmere asked to slow down")},
      {"not found", failure(DriveS3Error::notFound()), DriveSyncError::noSuchItem()},
      {"quota", failure(DriveS3Error::quotaExceeded()), DriveSyncError::quotaExceeded()},
      {"precondition", failure(DriveS3Error::preconditionFailed()),
       DriveSyncError::failed("the file changed on Quillmere first")},
      {"access denied", failure(DriveS3Error::accessDenied("access denied")), DriveSyncError::failed("access denied")},
      {"malformed", failure(DriveS3Error::malformed("the change feed")),
       DriveSyncError::failed("Quillmere's answer could not be read (the change feed)")},
      {"store", failure(DriveSyncStateError("database is locked")),
       DriveSyncError::failed("Drive sync state: database is locked")},
      {"file system",
       failure(std::filesystem::filesystem_error("cannot create directories", "/x",
                                                 std::make_error_code(std::errc::permission_denied))),
       DriveSyncError::failed(std::filesystem::filesystem_error(
                                  "cannot create directories", "/x", std::make_error_code(std::errc::permission_denied))
                                  .what())},
      {"anything else", failure(42), DriveSyncError::failed("unknown failure")},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveSyncError::from(c.error), c.expected) << c.name;
}
