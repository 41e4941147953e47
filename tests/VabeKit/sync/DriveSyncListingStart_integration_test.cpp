// A listing is known to every process on the database from the moment it
// takes its start stamp, before it asks the Drive for anything, and is
// forgotten again however it ends.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "support/DriveSyncHarness.h"

using namespace VabeKit;
using namespace testsupport;

namespace {

std::vector<std::string> storedFiles(DriveSyncState& state) {
  std::vector<std::string> paths;
  for (const auto& item : state.allItemsAfter(std::nullopt, 1000))
    if (!item.isFolder) paths.push_back(item.path);
  return paths;
}

std::int64_t runningListings(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::int64_t count = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM listings", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

TEST(ListingStart, AListingEndingElsewhereWhileThisOneReadsTheFeedHeadLeavesAMovedFolderMoved) {
  DriveSyncHarness h;
  h.drive.putObject("m/a.txt", "a");
  h.engine->prime({});
  // Another process on the same database.
  auto other = DriveSyncState::make(h.folder / "state-docs.sqlite");

  // While this listing waits for the feed head, the other process moves the
  // folder and lists the Drive as it now is, start to end. This listing's
  // pages then still show the old place, read before the move reached the Drive.
  h.drive.addFault(FakeDriveFault::before([&] {
                     other->moveSubtreeFrom("m/", "n/", false);
                     auto quick = other->beginReplacement();
                     quick.add({DriveObject{.path = "n/a.txt", .etag = "e1", .size = 1}});
                     quick.finish();
                   }).on("GET", "/docs", "changes"));
  h.engine->prime({});

  EXPECT_EQ(storedFiles(*h.state), std::vector<std::string>{"n/a.txt"});
  EXPECT_EQ(runningListings(h.folder / "state-docs.sqlite"), 0);
}

TEST(ListingStart, AFailedListingIsForgotten) {
  const struct {
    const char* name;
    FakeDriveFault fault;
  } cases[] = {
      {"the feed head cannot be read", FakeDriveFault::error(500).on("GET", "/docs", "changes").repeat(0)},
      {"a folder cannot be listed", FakeDriveFault::error(500).on("GET", "/docs", "prefix").repeat(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriveSyncHarness h;
    h.drive.putObject("m/a.txt", "a");
    h.drive.addFault(c.fault);
    EXPECT_THROW(h.engine->prime({}), DriveSyncError);
    EXPECT_EQ(runningListings(h.folder / "state-docs.sqlite"), 0);
    h.drive.clearFaults();
    h.engine->prime({});
    EXPECT_EQ(storedFiles(*h.state), std::vector<std::string>{"m/a.txt"});
  }
}

}  // namespace
