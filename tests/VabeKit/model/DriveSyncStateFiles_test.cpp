// The state database's files: owner-only from the start, and removed only while no connection holds them.
#include "VabeKit/model/DriveSyncStateFiles.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VabeKit/model/DriveSyncStateTesting.h"
#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace statetesting;
namespace fs = std::filesystem;

namespace {

using Removal = StateDatabaseRemoval;

const char* nameOf(Removal removal) {
  switch (removal) {
    case Removal::removed: return "removed";
    case Removal::absent: return "absent";
    case Removal::held: return "held";
    case Removal::kept: return "kept";
  }
  return "?";
}

class DriveSyncStateFiles : public ::testing::Test {
 protected:
  // A database with one row, left with its log and index as a killed process leaves them.
  void makeDatabaseWithCompanions() {
    DriveSyncState::make(file)->upsertFile(object("a.txt"));
    RawDatabase killed(file);
    killed.keepLogOnClose();
    killed.exec("INSERT INTO meta(key, value) VALUES('left', 'in the log')");
  }

  // The names of the database's files that exist, "" for the database itself.
  std::vector<std::string> present() const {
    std::vector<std::string> names;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      if (fs::exists(file.string() + suffix)) names.push_back(suffix);
    return names;
  }

  testsupport::TemporaryFolder folder;
  fs::path file = folder / "state-docs.sqlite";
};

TEST_F(DriveSyncStateFiles, ADatabaseNothingHoldsGoesWithItsCompanionsAndAHeldOneStaysWhole) {
  struct Holder {
    std::unique_ptr<RawDatabase> connection;
  };
  const struct {
    const char* name;
    const char* holderReads;  // nullptr: nothing holds it
    bool inTransaction;
    Removal expected;
  } cases[] = {
      {"nothing holds it", nullptr, false, Removal::removed},
      {"a connection that has read holds it", "SELECT count(*) FROM items", false, Removal::held},
      {"a read transaction holds it", "BEGIN; SELECT count(*) FROM items", true, Removal::held},
      {"a write transaction holds it", "BEGIN IMMEDIATE", true, Removal::held},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeDatabaseWithCompanions();
    ASSERT_EQ(present(), (std::vector<std::string>{"", "-wal", "-shm"}));
    Holder holder;
    if (c.holderReads) {
      holder.connection = std::make_unique<RawDatabase>(file);
      holder.connection->exec(c.holderReads);
    }
    EXPECT_STREQ(nameOf(removeStateDatabaseUnlessHeld(file)), nameOf(c.expected));
    if (c.expected == Removal::removed) {
      EXPECT_EQ(present(), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(present(), (std::vector<std::string>{"", "-wal", "-shm"}));
    // The holder goes on as before, and so does every later connection.
    EXPECT_EQ(holder.connection->column("SELECT value FROM meta WHERE key = 'left'"),
              std::vector<std::string>{"in the log"});
    holder.connection->exec("INSERT INTO pending(id) VALUES('x')");
    if (c.inTransaction) holder.connection->exec("COMMIT");
    holder.connection.reset();
    EXPECT_EQ(RawDatabase(file).column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(RawDatabase(file).column("SELECT id FROM pending"), std::vector<std::string>{"x"});
    fs::remove(file);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
  }
}

TEST_F(DriveSyncStateFiles, WhatIsNotAWrittenDatabaseAtThePath) {
  const struct {
    const char* name;
    std::function<void()> lay;
    Removal expected;
    std::vector<std::string> left;
  } cases[] = {
      {"nothing", [] {}, Removal::absent, {}},
      {"companions without their database, as a new database's may be",
       [&] {
         folder.write("state-docs.sqlite-wal", "log");
         folder.write("state-docs.sqlite-shm", "index");
       },
       Removal::absent, {"-wal", "-shm"}},
      {"a database not written yet, which its maker is about to open", [&] { folder.write("state-docs.sqlite", ""); },
       Removal::kept, {""}},
      {"a folder", [&] { fs::create_directory(file); }, Removal::kept, {""}},
      {"a file that is not a database, with a companion",
       [&] {
         folder.write("state-docs.sqlite", std::string(4096, 'z'));
         folder.write("state-docs.sqlite-shm", "index");
       },
       Removal::removed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.lay();
    EXPECT_STREQ(nameOf(removeStateDatabaseUnlessHeld(file)), nameOf(c.expected));
    EXPECT_EQ(present(), c.left);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove_all(file.string() + suffix);
  }
}

TEST_F(DriveSyncStateFiles, TheCallersCheckRunsUnderTheLockAndDecides) {
  makeDatabaseWithCompanions();
  bool othersLockedOut = false;
  auto readsNothingElse = [&](sqlite3* db) {
    // No other connection can start reading meanwhile.
    try {
      RawDatabase(file).column("SELECT count(*) FROM items");
    } catch (const std::runtime_error&) {
      othersLockedOut = true;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM meta WHERE key = 'left'", -1, &statement, nullptr);
    const bool seesTheLog = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) == 1;
    sqlite3_finalize(statement);
    return !seesTheLog;
  };
  EXPECT_STREQ(nameOf(removeStateDatabaseUnlessHeld(file, readsNothingElse)), nameOf(Removal::kept));
  EXPECT_TRUE(othersLockedOut);
  // Kept whole: as the last connection to close, the check's copies the log back.
  EXPECT_EQ(RawDatabase(file).column("SELECT value FROM meta WHERE key = 'left'"), std::vector<std::string>{"in the log"});

  const auto failing = [](sqlite3*) -> bool { throw std::runtime_error("cannot tell"); };
  EXPECT_STREQ(nameOf(removeStateDatabaseUnlessHeld(file, failing)), nameOf(Removal::kept));
  EXPECT_STREQ(nameOf(removeStateDatabaseUnlessHeld(file, [](sqlite3*) { return true; })), nameOf(Removal::removed));
  EXPECT_EQ(present(), std::vector<std::string>{});

  // A check that must read the file keeps one SQLite cannot read.
  folder.write("state-docs.sqlite", std::string(4096, 'z'));
  EXPECT_STREQ(nameOf(removeStateDatabaseUnlessHeld(file, [](sqlite3*) { return true; })), nameOf(Removal::kept));
  EXPECT_EQ(present(), std::vector<std::string>{""});
}

TEST_F(DriveSyncStateFiles, ANewDatabaseIsTheOwnersAloneFromItsFirstByte) {
  // Made by path, whatever the umask takes away.
  testsupport::ScopedUmask umask(0277);
  makeStateDatabaseOwnerOnly(file);
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DriveSyncStateFiles, AnExistingDatabaseAndTheCompanionsAnOlderBuildLeftBecomeTheOwnersAloneOnOpen) {
  // What an older build left readable by anyone: a killed process's log and
  // index, and a journal whose header was zeroed, as journal_mode=PERSIST
  // leaves one, so there is nothing to roll back and SQLite keeps it. The log
  // and the index hold bytes: an empty one SQLite would give the database's
  // mode by itself as it opens it, whether the store did or not.
  makeDatabaseWithCompanions();
  folder.write("state-docs.sqlite-journal", std::string(4096, '\0'));
  const std::vector<std::string> names{"", "-wal", "-shm", "-journal"};
  for (const std::string& suffix : names) fs::permissions(file.string() + suffix, fs::perms(0644));

  const auto store = DriveSyncState::make(file);
  // While the store holds them: its close removes the log and the index.
  for (const std::string& suffix : names)
    EXPECT_EQ(testsupport::modeOf(file.string() + suffix), 0600u) << "state-docs.sqlite" << suffix;
}

}  // namespace
