// Opening the store while other connections hold its file: the first calls of
// several host processes on a new database, each with a connection of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VabeKit/model/DriveSyncStateTesting.h"
#include "VabeKit/model/SQLiteFileWatch.h"
#include "platform/tasks/Task.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace statetesting;

namespace {

class DriveSyncStateOpening : public ::testing::Test {
 protected:
  DriveSyncStateOpening() {
    // A new database: the file exists, with no page yet, so it is not in
    // write-ahead mode until a connection sets that.
    std::ofstream{file};
  }

  // Opens the store on a task thread of its own, as a host's first call does.
  platform::Task<std::shared_ptr<DriveSyncState>> openOnATask() {
    return platform::Task<std::shared_ptr<DriveSyncState>>([this](std::stop_token) {
      opener = std::this_thread::get_id();
      struct Ended {
        std::atomic<bool>& flag;
        ~Ended() { flag = true; }
      } ended{openEnded};
      return DriveSyncState::make(file);
    });
  }

  // Waits until SQLite has refused the opener a lock on the file twice (it
  // asked again after the first refusal), or the open has ended.
  void untilTheOpenerAsksAgain() {
    while (!openEnded && (opener.load() == std::thread::id() || watch.of(opener).refusedLocks < 2))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  SQLiteFileWatch& watch = SQLiteFileWatch::installed();
  testsupport::TemporaryFolder folder;
  std::filesystem::path file = folder / "state.sqlite";
  std::atomic<std::thread::id> opener{};
  std::atomic<bool> openEnded{false};
};

TEST_F(DriveSyncStateOpening, ANewDatabaseWrittenByAnotherConnectionOpensOnceThatWriteEnds) {
  // Another process's connection writes the new file while this one sets it
  // to write-ahead mode. That change first reads the file and then asks to
  // write it, and SQLite refuses such a request at once, without waiting.
  RawDatabase other(file);
  other.exec("BEGIN IMMEDIATE");
  auto opening = openOnATask();
  untilTheOpenerAsksAgain();
  other.exec("ROLLBACK");

  std::shared_ptr<DriveSyncState> store;
  ASSERT_NO_THROW(store = opening.value());
  store->setMeta("k", "v");
  EXPECT_EQ(store->meta("k"), "v");
  EXPECT_EQ(other.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST_F(DriveSyncStateOpening, AnOpenWaitingForAnotherConnectionEndsWhenItsTaskIsCancelled) {
  RawDatabase other(file);
  other.exec("BEGIN IMMEDIATE");
  auto opening = openOnATask();
  untilTheOpenerAsksAgain();
  const auto cancelledAt = std::chrono::steady_clock::now();
  opening.cancel();
  EXPECT_THROW(opening.value(), platform::CancellationError);
  // Far below the wait's own bound of 15 s, and far above what a loaded machine takes.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(8));
  other.exec("ROLLBACK");
}

TEST_F(DriveSyncStateOpening, AFileRemovedBetweenTheOpenAndTheFirstReadGivesWayToTheOneThatBearsTheName) {
  // Another process removes the database (a dropped domain's, say) after this
  // one opened it and before its first read takes the lock that would keep
  // the removal away; a new store there may have made a new database since.
  const struct {
    const char* name;
    bool replaced;  // a new database took the name: one made aside is renamed over it
    std::vector<std::string> expected;  // the rows of meta in the file that bears the name
  } cases[] = {
      {"removed", false, {"written=after the removal"}},
      {"replaced", true, {"database=new", "written=after the removal"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case of its own, so that a failed assertion ends only this one.
    [&] {
      const std::filesystem::path database = folder / (std::string(c.name) + ".sqlite");
      const std::filesystem::path removed = folder / (std::string(c.name) + "-removed.sqlite");
      const std::filesystem::path replacement = folder / (std::string(c.name) + "-new.sqlite");
      DriveSyncState::make(database)->setMeta("database", "removed");
      // A second name keeps the removed file where the test can read it, once
      // nothing holds it; SQLite tells a removal by the name alone.
      std::filesystem::create_hard_link(database, removed);
      const std::string removedBytes = testsupport::TemporaryFolder::read(removed);
      if (c.replaced) DriveSyncState::make(replacement)->setMeta("database", "new");

      bool stepRan = false;
      watch.beforeNextLockOn(database, [&] {
        if (c.replaced)
          std::filesystem::rename(replacement, database);
        else
          std::filesystem::remove(database);
        stepRan = true;
      });
      std::shared_ptr<DriveSyncState> store;
      ASSERT_NO_THROW(store = DriveSyncState::make(database));
      ASSERT_TRUE(stepRan);
      store->setMeta("written", "after the removal");
      store.reset();

      // Nothing holds either file now.
      ASSERT_TRUE(std::filesystem::exists(database));
      EXPECT_EQ(RawDatabase(database).column("SELECT key || '=' || value FROM meta ORDER BY key"), c.expected);
      EXPECT_TRUE(testsupport::TemporaryFolder::read(removed) == removedBytes) << "the removed file was written";
    }();
  }
}

}  // namespace
