// Telling the state database's files by what a handle names, not by a path that
// may lead elsewhere by the time the file is read or replaced.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "VabeKit/model/DriveSyncStateFiles.h"
#include "VabeKit/model/DriveSyncStateTesting.h"
#include "platform/posix/PathHandle.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace statetesting;
namespace fs = std::filesystem;

namespace {

class StateDatabaseHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(database.parent_path());
    fs::create_directories(elsewhere);
    store = DriveSyncState::make(database);  // held open: its log and index are there
    store->upsertFile(object("a.txt"));
    ASSERT_TRUE(fs::exists(database.string() + "-wal"));
    ASSERT_TRUE(fs::exists(database.string() + "-shm"));
  }

  bool named(const fs::path& path) const {
    const platform::PathHandle handle(path);
    return isStateDatabaseHandle(handle.fd(), database);
  }
  bool entry(const fs::path& folder, const std::string& name) const {
    const auto handle = platform::PathHandle::folder(folder);
    return isStateDatabaseEntry(handle.fd(), name, database);
  }

  testsupport::TemporaryFolder folder;
  fs::path database = folder / "domain" / "state-docs.sqlite";
  fs::path elsewhere = folder / "elsewhere";
  std::shared_ptr<DriveSyncState> store;
};

TEST_F(StateDatabaseHandles, AHandleIsToldByTheFileItNames) {
  fs::create_symlink(database, elsewhere / "link");
  fs::create_hard_link(database, elsewhere / "hard");
  fs::create_symlink(database.string() + "-shm", elsewhere / "link-to-index");
  const auto plain = folder.write("elsewhere/state-docs.sqlite", "same name, another folder");
  struct Case {
    fs::path path;
    bool isOne;
  } cases[] = {
      {database, true},
      {database.string() + "-wal", true},
      {elsewhere / "link", true},
      {elsewhere / "hard", true},
      {elsewhere / "link-to-index", true},
      {plain, false},
      {database.parent_path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(named(c.path), c.isOne) << c.path;
}

TEST_F(StateDatabaseHandles, ACompanionRemovedAndMadeAnewIsStillToldByTheNameItBore) {
  // A handle taken on a file beside the database, which is then removed and
  // made anew: the new one is another inode, and the handle's file is one of
  // the database's all the same.
  const fs::path journal = database.string() + "-journal";
  folder.write("domain/state-docs.sqlite-journal", "");
  const platform::PathHandle handle(journal);
  fs::remove(journal);
  folder.write("domain/state-docs.sqlite-journal", "");
  EXPECT_TRUE(isStateDatabaseHandle(handle.fd(), database));
  fs::remove(journal);
  // A file that merely ends the same way, removed, is not.
  const auto other = folder.write("domain/other.sqlite-journal", "");
  const platform::PathHandle otherHandle(other);
  fs::remove(other);
  EXPECT_FALSE(isStateDatabaseHandle(otherHandle.fd(), database));
}

TEST_F(StateDatabaseHandles, AnEntryIsOneOfTheirsByItsFolderAndNameOrByTheFileThere) {
  fs::create_hard_link(database, elsewhere / "hard");
  folder.write("elsewhere/state-docs.sqlite", "same name, another folder");
  struct Case {
    fs::path folder;
    std::string name;
    bool isOne;
  } cases[] = {
      {database.parent_path(), "state-docs.sqlite", true},
      {database.parent_path(), "state-docs.sqlite-wal", true},
      {database.parent_path(), "state-docs.sqlite-journal", true},  // not there yet: SQLite would take it for its own
      {database.parent_path(), "state-docs.sqlite.old", false},
      {database.parent_path(), "notes.txt", false},
      {elsewhere, "state-docs.sqlite", false},
      {elsewhere, "hard", true},
  };
  for (const auto& c : cases) EXPECT_EQ(entry(c.folder, c.name), c.isOne) << c.folder << " " << c.name;
}

}  // namespace
