// Opening the store while other connections hold its file: the first calls of
// several host processes on a new database, each with a connection of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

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

}  // namespace
