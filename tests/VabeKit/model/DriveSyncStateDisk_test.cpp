// When the store's writes reach the disk, and who copies its log back into
// the database file, seen through what SQLite asks of the files.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "VabeKit/model/DriveSyncStateTesting.h"
#include "VabeKit/model/SQLiteFileWatch.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace statetesting;

namespace {

class DriveSyncStateDisk : public ::testing::Test {
 protected:
  SQLiteFileWatch& watch = SQLiteFileWatch::installed();
  const std::thread::id me = std::this_thread::get_id();
  testsupport::TemporaryFolder folder;
  std::filesystem::path file = folder / "state.sqlite";
};

TEST_F(DriveSyncStateDisk, AListingsBatchReachesTheDiskWithTheNextWrite) {
  const struct {
    const char* name;
    bool fails;
  } cases[] = {{"a batch written", false}, {"a batch that failed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TemporaryFolder here;
    auto store = DriveSyncState::make(here / "state.sqlite");
    store->upsertFile(object("kept.txt"));
    auto listing = store->beginReplacement();
    // A stamp that cannot advance fails the batch at its first row.
    if (c.fails) store->setMeta("stamp", std::to_string(std::numeric_limits<std::int64_t>::max()));

    watch.clear();
    const std::vector<DriveObject> batch{object("d/a.txt"), object("d/b.txt")};
    if (c.fails) EXPECT_THROW(listing.add(batch), DriveSyncStateError);
    else listing.add(batch);
    EXPECT_EQ(watch.of(me).logSyncs, 0) << "a listing's batch is not synced on its own";
    if (c.fails) store->setMeta("stamp", "100");

    // Every write after it is synced at its commit again, and takes the batch along.
    for (const char* path : {"x.txt", "y.txt"}) {
      watch.clear();
      store->upsertFile(object(path));
      EXPECT_GE(watch.of(me).logSyncs, 1) << path;
    }
    watch.clear();
    listing.finish();
    EXPECT_GE(watch.of(me).logSyncs, 1) << "finishing the listing";
  }
}

TEST_F(DriveSyncStateDisk, ALongListingsLogIsCopiedBackByAThreadOfItsOwn) {
  // Small pages, so that a log long enough to be copied back is written quickly.
  folder.write("state.sqlite", "");  // an empty file is an empty database
  RawDatabase(file).exec("PRAGMA page_size = 4096; PRAGMA journal_mode = WAL");
  auto store = DriveSyncState::make(file);
  watch.clear();
  {
    auto listing = store->beginReplacement(false);
    const std::string longTag(1000, 'e');
    // About 2000 log pages: past the point where the log is copied back, well
    // short of the one where the writer would copy it itself.
    for (int batch = 0; batch < 8; ++batch) {
      std::vector<DriveObject> objects;
      for (int n = 0; n < 500; ++n)
        objects.push_back(object("b" + std::to_string(batch) + "/f" + std::to_string(n), longTag));
      listing.add(objects);
    }
    listing.finish();
  }
  for (int wait = 0; wait < 400 && watch.besides(me).databaseWrites == 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_GT(watch.besides(me).databaseWrites, 0) << "no other thread copied the log back";
  EXPECT_EQ(watch.of(me).databaseWrites, 0) << "the writing thread copied the log back itself";
  store.reset();
  EXPECT_EQ(RawDatabase(file).column("SELECT count(*) FROM items WHERE folder = 0"), std::vector<std::string>{"4000"});
}

}  // namespace
