// Opening the store, its schema, settings, the change stamp and reset.
#include "VabeKit/model/DriveSyncState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "VabeKit/model/DriveSyncStateTesting.h"
#include "platform/tasks/Task.h"
#include "support/ScopedUmask.h"
#include "support/SharedLockProbe.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace statetesting;

namespace {

// Gives each test a temporary folder of its own and a database path three folders deep in it.
// Neither the folders nor the file exist until a test or the store creates them.
class DriveSyncStateFile : public ::testing::Test {
 protected:
  testsupport::TemporaryFolder folder;
  // Initialised from `folder`, which therefore has to be declared first.
  std::filesystem::path file = folder / "Library/Drive/org/state-bucket.sqlite";
};

TEST_F(DriveSyncStateFile, OpensInAMissingFolderChainWithTheSchemaInWriteAheadMode) {
  auto store = DriveSyncState::make(file);
  ASSERT_TRUE(std::filesystem::exists(file));
  RawDatabase raw(file);
  // The filter leaves out SQLite's own objects, such as automatic indexes. Everything else the
  // schema creates has to be in this list, in name order.
  EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"claims", "items", "items_name_key", "items_parent", "listings", "meta", "moves", "pending",
                                      "renames", "rereads", "uploads", "vacated"}));
  // Write-ahead mode is recorded in the database file itself, which is why a separate connection
  // sees it.
  EXPECT_EQ(raw.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST_F(DriveSyncStateFile, ANewFileTakesLargePagesAndAnOlderFileKeepsItsOwn) {
  // The returned store is not kept, so it closes at once and leaves just the file to look at.
  DriveSyncState::make(file);
  EXPECT_EQ(RawDatabase(file).column("PRAGMA page_size"), std::vector<std::string>{"16384"});

  const auto older = folder.write("older.sqlite", "");  // an empty file is an empty database
  {
    RawDatabase raw(older);
    // A page size takes effect only before the database has content, and in write-ahead mode it
    // can no longer be changed. Creating a table fixes this file at 4096.
    raw.exec("PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; CREATE TABLE kept(x)");
  }
  {
    auto store = DriveSyncState::make(older);
    store->upsertFile(object("a.txt"));
  }
  RawDatabase raw(older);
  EXPECT_EQ(raw.column("PRAGMA page_size"), std::vector<std::string>{"4096"});
  // Keeping the old page size does not keep the store from adding its tables to the file and
  // writing to them.
  EXPECT_EQ(raw.column("SELECT path FROM items"), std::vector<std::string>{"a.txt"});
}

// A long listing's pages reach the database file while the store stays open,
// copied back on a thread of their own, and what it wrote reads back whole.
TEST_F(DriveSyncStateFile, ALongListingsLogIsCopiedBackAsItGoes) {
  auto store = DriveSyncState::make(file);
  // Makes the rows large: 12 batches of 1,000 objects with 2,000-byte etags are about 24 million
  // bytes, comfortably over the 16 MiB of growth expected below.
  const std::string longTag(2000, 'e');
  // Measures the main file alone. Pages still waiting in the log beside it do not count.
  const auto fileBytes = [&] { return std::filesystem::file_size(file); };
  const auto before = fileBytes();
  {
    // With false the batches do not report their rows, hence the empty identifiers expected from
    // every add().
    auto replacement = store->beginReplacement(false);
    for (int batch = 0; batch < 12; ++batch) {
      std::vector<DriveObject> objects;
      for (int n = 0; n < 1000; ++n)
        objects.push_back(object("b" + std::to_string(batch) + "/f" + std::to_string(n), longTag));
      EXPECT_TRUE(replacement.add(objects).ids.empty());
    }
    replacement.finish();
  }
  // The copying runs beside the writes: give it a moment to catch up.
  for (int wait = 0; wait < 200 && fileBytes() < before + (16u << 20); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Checked while the store is still open, after at most 200 waits of 50 ms, about 10 seconds.
  // Closing the last connection copies the log back by itself, so a check after that would not
  // show that copying happens along the way.
  EXPECT_GE(fileBytes(), before + (16u << 20));
  RawDatabase raw(file);
  // Counts files only; the 12 folders b0/ to b11/ have rows too.
  EXPECT_EQ(raw.column("SELECT count(*) FROM items WHERE folder = 0"), std::vector<std::string>{"12000"});
}

TEST_F(DriveSyncStateFile, ReopeningKeepsEveryTable) {
  {
    // The inner scope closes this store, so that what is read afterwards comes from the file and
    // not from a connection still open.
    auto store = DriveSyncState::make(file);
    store->upsertFile(object("a/b.txt"));
    store->setMeta("primed", "1");
    store->markPending(touched({"file:a/b.txt"}));
    store->beginRename({"dir:x/", "x/", "y/"});
    store->journalMoveFrom("p", "q", "T1");
  }
  auto store = DriveSyncState::make(file);
  EXPECT_EQ(rows(*store), (std::vector<std::string>{"a/ dir:a/", "a/b.txt file:a/b.txt"}));
  EXPECT_EQ(store->meta("primed"), "1");
  // One stamp for the folder a/ and one for a/b.txt. Settings, pending marks, renames and
  // journaled moves take none.
  EXPECT_EQ(store->stamp(), 2);
  EXPECT_TRUE(store->hasPending());
  EXPECT_EQ(store->pendingRenames(), (std::vector<DriveSyncState::PendingRename>{{"dir:x/", "x/", "y/"}}));
  EXPECT_EQ(store->journaledMoveFrom("p", "q"), DriveSyncState::JournaledMove{"T1"});
}

TEST_F(DriveSyncStateFile, AFolderThatCannotBeCreatedIsTheFileSystemsError) {
  // A plain file named Library blocks the first folder of the chain. The failure comes before
  // there is any database, so it is not wrapped in a DriveSyncStateError.
  folder.write("Library", "a file where the folder should be");
  EXPECT_THROW(DriveSyncState::make(file), std::filesystem::filesystem_error);
}

TEST_F(DriveSyncStateFile, AFileThatIsNotADatabaseIsTheStoresError) {
  // A full 4096 bytes without SQLite's header. An empty file would not do, as SQLite takes that
  // for an empty database.
  folder.write("Library/Drive/org/state-bucket.sqlite", std::string(4096, 'x'));
  try {
    DriveSyncState::make(file);
    FAIL() << "opened a file that is not a database";
  } catch (const DriveSyncStateError& error) {
    // text() is SQLite's bare message, while what() puts the store's prefix before it.
    EXPECT_EQ(error.text(), "file is not a database");
    EXPECT_STREQ(error.what(), "Drive sync state: file is not a database");
  }
}

TEST_F(DriveSyncStateFile, AWriteWaitsForAnotherConnectionsTransaction) {
  auto store = DriveSyncState::make(file);
  RawDatabase raw(file);
  raw.exec("BEGIN IMMEDIATE");
  // Holds the ROLLBACK back until the task is running and about to write.
  std::latch calling(1);
  platform::Task write([&](std::stop_token) {
    calling.count_down();
    return ids(store->upsertFile(object("a.txt")));
  });
  calling.wait();
  raw.exec("ROLLBACK");
  EXPECT_EQ(write.value(), (std::set<std::string>{"file:a.txt"}));
}

TEST_F(DriveSyncStateFile, AWriteWaitingForAnotherConnectionEndsWhenItsTaskIsCancelled) {
  // As another host process holding the database's write lock for longer than the caller waits.
  auto store = DriveSyncState::make(file);
  RawDatabase raw(file);
  raw.exec("BEGIN IMMEDIATE");
  std::latch calling(1);
  platform::Task write([&](std::stop_token) {
    calling.count_down();
    store->setMeta("k", "v");
  });
  calling.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well into the wait
  // Taken before cancel(), so the measured time covers everything from the request to the end of
  // the write.
  const auto cancelledAt = std::chrono::steady_clock::now();
  write.cancel();
  EXPECT_THROW(write.value(), platform::CancellationError);
  // Far below the wait's own bound of 15 s, and far above what a loaded machine takes.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(8));
  // Released only after the write has ended. Earlier, the write could have got the lock and
  // succeeded, and the test would say nothing about cancelling.
  raw.exec("ROLLBACK");
  EXPECT_EQ(store->meta("k"), std::nullopt) << "nothing of the cancelled write was done";
}

TEST_F(DriveSyncStateFile, TwoConnectionsWritingAtOnceBothSucceed) {
  // As a second host process, or an engine left by an invalidation and its successor, do.
  auto first = DriveSyncState::make(file);
  auto second = DriveSyncState::make(file);
  std::atomic<int> failures{0};
  {
    // The scope matters: a jthread joins when destroyed, so all four writers are done before the
    // counts below are read.
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < 4; ++writer) {
      writers.emplace_back([&, writer] {
        // Writers 1 and 3 share the first store, 0 and 2 the second. This exercises two threads on
        // one connection as well as two connections on one file.
        DriveSyncState& store = writer % 2 ? *first : *second;
        for (int i = 0; i < 50; ++i) {
          try {
            const std::string path = "w" + std::to_string(writer) + "/" + std::to_string(i) + ".txt";
            store.markPending(store.upsertFile(object(path)));
            store.setMeta("last", path);
          } catch (const DriveSyncStateError&) {
            // Counted rather than left to escape, since an exception leaving a thread's function
            // would end the whole test program.
            ++failures;
          }
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);
  // Each writer makes 50 files and one folder row, 51 in all, so four writers leave 204.
  EXPECT_EQ(rows(*first).size(), 4u * 51u);
  // The first upsert in a folder also reports the folder, so the pending marks match the rows.
  // They are taken through one store although both stores wrote them.
  EXPECT_EQ(second->takePending().ids.size(), 4u * 51u);
}

TEST_F(DriveSyncStateFile, TheDatabaseAndItsCompanionsAreTheOwnersAlone) {
  // Under this mask files would ordinarily come out as 0644 and folders as 0755, so the stricter
  // modes below have to be the store's doing.
  testsupport::ScopedUmask umask(022);
  {
    auto store = DriveSyncState::make(file);
    store->upsertFile(object("a.txt"));  // the write-ahead log and its index now exist
    for (const char* suffix : {"", "-wal", "-shm"}) {
      auto companion = file;
      companion += suffix;
      EXPECT_EQ(testsupport::modeOf(companion), 0600u) << companion;
    }
    // Walks up from org through Drive to Library and stops before the temporary folder, which the
    // store did not create.
    for (auto made = file.parent_path(); made != folder.path(); made = made.parent_path())
      EXPECT_EQ(testsupport::modeOf(made), 0700u) << made;
  }

  // A database an older build left readable to others is brought to 0600.
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  auto reopened = DriveSyncState::make(file);
  EXPECT_EQ(testsupport::modeOf(file), 0600u);
  EXPECT_EQ(rows(*reopened), (std::vector<std::string>{"a.txt file:a.txt"}));
}

TEST_F(DriveSyncStateFile, OpeningTheStoreKeepsTheLocksOtherConnectionsOfTheProcessHold) {
  // A host call reads the stored paths through a connection of its own before
  // the extension opens the store. While any connection holds the shared lock,
  // another process's last connection cannot take the log away when it closes.
  const struct {
    const char* name;
    const char* reads;
  } cases[] = {
      {"a read transaction open", "BEGIN; SELECT count(*) FROM items"},
      {"a connection that has read and waits", "SELECT count(*) FROM items"},
  };
  // Creates the file with one row and closes the store again, so that each case starts with no
  // connection of its own left open.
  DriveSyncState::make(file)->upsertFile(object("a.txt"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::SharedLockProbe probe(file);
    RawDatabase reader(file);
    // In write-ahead mode a connection keeps its shared lock on the file from its first read until
    // it closes. That is why the second case, with no transaction open, holds the lock as well.
    reader.exec(c.reads);
    // An assertion that stops the test, because without the lock at this point the checks below
    // would prove nothing.
    ASSERT_TRUE(probe.held());
    auto store = DriveSyncState::make(file);
    // POSIX record locks belong to the process: closing any descriptor of the file drops all the
    // locks the process has on it. Opening the store must therefore not open and close the file on
    // the side.
    EXPECT_TRUE(probe.held()) << "opening the store dropped the reader's lock";
    auto second = DriveSyncState::make(file);
    // This is the pointer's reset(), which closes the store. It is not DriveSyncState::reset(),
    // which would empty the tables.
    store.reset();
    EXPECT_TRUE(probe.held()) << "closing a store dropped the others' locks";
    EXPECT_EQ(rows(*second), (std::vector<std::string>{"a.txt file:a.txt"}));
  }
}

TEST(DriveSyncState, InMemoryStoresAreIndependent) {
  // Without a path the store lives in memory, and each call makes a separate database.
  auto first = DriveSyncState::make();
  auto second = DriveSyncState::make();
  first->upsertFile(object("a.txt"));
  EXPECT_EQ(rows(*first).size(), 1u);
  EXPECT_TRUE(rows(*second).empty());
}

TEST(DriveSyncState, ErrorsCompareByText) {
  EXPECT_EQ(DriveSyncStateError("x").description(), "Drive sync state: x");
  EXPECT_EQ(DriveSyncStateError("x"), DriveSyncStateError("x"));
  EXPECT_FALSE(DriveSyncStateError("x") == DriveSyncStateError("y"));
}

TEST(DriveSyncState, MetaValues) {
  auto store = DriveSyncState::make();
  EXPECT_EQ(store->meta("mode"), std::nullopt);
  store->setMeta("mode", std::nullopt);  // deleting a missing key is fine
  store->setMeta("mode", "feed");
  store->setMeta("mode", "list");
  EXPECT_EQ(store->meta("mode"), "list");
  // Texts go in and out whole, NUL included.
  store->setMeta("position", std::string("a\0b", 3));
  // The length of 3 is given on both sides because a string built from the bare literal would end
  // at the NUL and compare as "a".
  EXPECT_EQ(store->meta("position"), std::string("a\0b", 3));
  store->setMeta("mode", std::nullopt);
  EXPECT_EQ(store->meta("mode"), std::nullopt);
}

TEST(DriveSyncState, StoredStampTexts) {
  struct Case {
    std::string stored;
    std::int64_t read;
  };
  // One optional sign and then digits only; spaces, a second sign or an empty text read as 0. A
  // number too large also reads as 0 and is not clamped: 9223372036854775807 is the largest that
  // fits, and one more gives 0.
  const Case cases[] = {
      {"41", 41},   {"+41", 41}, {"-3", -3}, {"abc", 0}, {"", 0}, {" 5", 0}, {"5 ", 0}, {"+-5", 0}, {"++5", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()}, {"9223372036854775808", 0},
  };
  auto store = DriveSyncState::make();
  for (const Case& c : cases) {
    // The stamp is kept as text under this key of the settings, so a test can set it to anything.
    store->setMeta("stamp", c.stored);
    EXPECT_EQ(store->stamp(), c.read) << '"' << c.stored << '"';
  }
}

TEST(DriveSyncState, EveryRowWriteTakesTheNextStamp) {
  auto store = DriveSyncState::make();
  EXPECT_EQ(store->stamp(), 0);
  store->upsertFile(object("a.txt"));
  EXPECT_EQ(store->stamp(), 1);
  // An unreadable stamp starts again from 0; the next write stores 1 over it.
  store->setMeta("stamp", "abc");
  store->upsertFile(object("a.txt"));
  // The object written again is unchanged, yet the write still takes a stamp.
  EXPECT_EQ(store->meta("stamp"), "1");
}

TEST_F(DriveSyncStateFile, AStampThatWouldPassTheLimitFailsAndTheWriteLeavesNothing) {
  auto store = DriveSyncState::make(file);
  const std::int64_t last = std::numeric_limits<std::int64_t>::max();
  // Leaves room for exactly one more stamp.
  store->setMeta("stamp", std::to_string(last - 1));
  // The folder takes the last stamp; the file would need one more.
  EXPECT_THROW(store->upsertFile(object("a/b.txt")), DriveSyncStateError);
  // The folder's row was written in the same operation, so it is undone along with the file's, and
  // the stamp returns to what it was.
  EXPECT_TRUE(rows(*store).empty());
  EXPECT_EQ(store->stamp(), last - 1);
  // A file at the top level has no folder to write and needs a single stamp, so it fits and takes
  // the last one.
  store->upsertFile(object("c.txt"));
  EXPECT_EQ(RawDatabase(file).stamps(), std::vector<std::string>{"c.txt=" + std::to_string(last)});
  // Even rewriting the same object needs a new stamp, and none is left.
  EXPECT_THROW(store->upsertFile(object("c.txt")), DriveSyncStateError);
}

TEST(DriveSyncState, ResetEmptiesEveryTableAndKeepsTheSchema) {
  auto store = DriveSyncState::make();
  store->upsertFile(object("a/b.txt"));
  store->setMeta("primed", "1");
  store->markPending(touched({"file:a/b.txt"}));
  store->beginRename({"file:a/b.txt", "a/b.txt", "c.txt"});
  store->journalMoveFrom("p", "q", "T1");
  store->reset();
  EXPECT_TRUE(rows(*store).empty());
  EXPECT_EQ(store->meta("primed"), std::nullopt);
  EXPECT_FALSE(store->hasPending());
  EXPECT_TRUE(store->pendingRenames().empty());
  EXPECT_EQ(store->journaledMoveFrom("p", "q"), std::nullopt);
  // The stamp is one of the settings, so emptying them brings it back to 0 and counting restarts
  // at 1.
  EXPECT_EQ(store->stamp(), 0);
  store->upsertFile(object("x.txt"));
  EXPECT_EQ(store->stamp(), 1);
}

}  // namespace

namespace {

TEST(DriveSyncState, ConcurrentCallersEachGetWholeOperations) {
  auto store = DriveSyncState::make();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([store, t] {
      for (int n = 0; n < 25; ++n) {
        store->upsertFile(object("t" + std::to_string(t) + "/f" + std::to_string(n)));
        // The threads mark the same 25 identifiers, "file:0" to "file:24", so the 100 calls leave
        // only 25 pending.
        store->markPending(touched({"file:" + std::to_string(n)}));
        // The result is not used; the read is there to run in the midst of the other threads'
        // writes.
        store->itemWithPath("t0/f0");
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(rows(*store).size(), 4u + 100u);
  // One stamp for each of the 4 folders and 100 files. A lost or doubled update between threads
  // would give another number, and so would a folder written twice.
  EXPECT_EQ(store->stamp(), 104);
  EXPECT_EQ(store->takePending().ids.size(), 25u);
}

}  // namespace
