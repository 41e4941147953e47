// Pending ids, renames with their path mapping, and the move journal.
#include <gtest/gtest.h>

#include "VabeKit/model/DriveSyncStateTesting.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace statetesting;

namespace {

using Rename = DriveSyncState::PendingRename;
using Renames = std::vector<Rename>;

platform::Date at(double seconds) { return platform::dateFromSeconds(seconds); }

// The empty id, which is the root's, is dropped on marking, so a batch of nothing else leaves
// nothing pending. An id marked twice is given out once, and taking the ids also clears them.
TEST(DriveSyncStatePending, MarkTakeAndAsk) {
  auto store = DriveSyncState::make();
  EXPECT_FALSE(store->hasPending());
  EXPECT_TRUE(store->takePending().ids.empty());
  store->markPending(touched({"", "file:a"}));
  store->markPending(touched({"file:a", "dir:b/"}));
  EXPECT_TRUE(store->hasPending());
  EXPECT_EQ(ids(store->takePending()), (std::set<std::string>{"file:a", "dir:b/"}));
  EXPECT_FALSE(store->hasPending());
  store->markPending(touched({""}));
  EXPECT_FALSE(store->hasPending());
}

TEST(DriveSyncStatePending, MarkingIsAllOrNothing) {
  testsupport::TemporaryFolder folder;
  auto file = folder / "state.sqlite";
  auto store = DriveSyncState::make(file);
  // The trigger is made through a second connection but belongs to the database, so it also acts
  // on the store's inserts.
  RawDatabase raw(file);
  raw.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON pending WHEN NEW.id = 'file:bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Enough ids that, whatever the set's order, some would come before the refused one.
  auto batch = touched({"file:bad"});
  for (int n = 0; n < 20; ++n) batch.ids.insert("file:" + std::to_string(n));
  // The refused id must undo the others of its batch as well; a single one left behind would make
  // hasPending true.
  EXPECT_THROW(store->markPending(batch), DriveSyncStateError);
  EXPECT_FALSE(store->hasPending());
  raw.exec("DROP TRIGGER refuse");
  store->markPending(batch);
  // With the trigger gone the same batch goes in whole, so the failed attempt left nothing that
  // stands in its way.
  EXPECT_EQ(store->takePending(), batch);
}

TEST(DriveSyncStateRenames, BeginEndAndList) {
  auto store = DriveSyncState::make();
  store->beginRename({"file:r", "r", "s"});
  store->endRename("file:r", at(1000));
  // Beginning again under a known id replaces both paths and clears the end, so one id has at most
  // one rename. The lists are in order of id: "dir:a/" comes before "file:r" although it began
  // later.
  store->beginRename({"file:r", "r", "t"});  // restarts it, pending again
  store->beginRename({"dir:a/", "a/", "b/"});
  EXPECT_EQ(store->pendingRenames(), (Renames{{"dir:a/", "a/", "b/"}, {"file:r", "r", "t"}}));
  EXPECT_EQ(store->pendingRename("file:r"), (Rename{"file:r", "r", "t"}));
  EXPECT_EQ(store->pendingRename("file:none"), std::nullopt);

  store->endRename("file:r", at(5000));
  EXPECT_EQ(store->pendingRenames(), (Renames{{"dir:a/", "a/", "b/"}}));
  // The bound is inclusive: an end at 5000 is found from 5000 on, but not from 5000.5.
  EXPECT_EQ(store->endedRenamesSince(at(5000)), (Renames{{"file:r", "r", "t"}}));
  EXPECT_TRUE(store->endedRenamesSince(at(5000.5)).empty());
  // The purge counts back 3600 seconds from the date passed in, here to 2400, so the rename that
  // ended at 5000 survives it.
  store->endRename("file:unknown", at(6000));  // no row: only the purge runs
  EXPECT_EQ(store->endedRenamesSince(at(0)), (Renames{{"file:r", "r", "t"}}));
}

TEST(DriveSyncStateRenames, EndingPurgesRenamesEndedOverAnHourBefore) {
  auto store = DriveSyncState::make();
  const double t = 100000;
  for (const char* id : {"file:old", "file:edge", "file:now"}) store->beginRename({id, "x", "y"});
  store->endRename("file:old", at(t - 3600.5));
  store->endRename("file:edge", at(t - 3600));
  // This call purges what ended before 100000 - 3600 = 96400. "file:old" ended at 96399.5 and
  // goes, "file:edge" ended at exactly 96400 and stays. The limit follows the given date and not
  // the clock, so the test needs no waiting.
  store->endRename("file:now", at(t));
  EXPECT_EQ(store->endedRenamesSince(at(0)), (Renames{{"file:edge", "x", "y"}, {"file:now", "x", "y"}}));
}

TEST(DriveSyncStateRenames, PathMapping) {
  const Renames folder{{"dir:a/", "a/", "b/"}};
  const Renames file{{"file:r.txt", "r.txt", "s.txt"}};
  const Renames both{{"dir:a/", "a/", "b/"}, {"dir:a/c/", "a/c/", "z/"}};
  // For one path, local is where a server path is found here while the renames run, and remote is
  // the way back. A path that no rename concerns comes out unchanged from both.
  struct Case {
    const Renames* renames;
    std::string path, local, remote;
  };
  // A source ending in a slash matches itself and whatever lies beneath it, so "a/" and "a/x.txt"
  // are mapped but "a" and "ab/x" are not. A source without one matches the exact path, which
  // leaves "r.txt.bak" alone.
  const Case cases[] = {
      {&folder, "a/x.txt", "b/x.txt", "a/x.txt"},
      {&folder, "a/", "b/", "a/"},
      {&folder, "a", "a", "a"},
      {&folder, "b/x.txt", "b/x.txt", "a/x.txt"},
      {&folder, "ab/x", "ab/x", "ab/x"},
      {&file, "r.txt", "s.txt", "r.txt"},
      {&file, "r.txt.bak", "r.txt.bak", "r.txt.bak"},
      {&file, "s.txt", "s.txt", "r.txt"},
      {&both, "a/c/y", "b/c/y", "a/c/y"},  // the first match wins, and is not mapped again
      {&both, "z/y", "z/y", "a/c/y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Rename::local(c.path, *c.renames), c.local);
    EXPECT_EQ(Rename::remote(c.path, *c.renames), c.remote);
  }
  // isSourceOf asks about the side the rename leaves and covers about the side it leads to, so
  // "b/x" is not a source and "a/y/" is not covered.
  EXPECT_TRUE(folder[0].isSourceOf("a/"));
  EXPECT_TRUE(folder[0].isSourceOf("a/x"));
  EXPECT_FALSE(folder[0].isSourceOf("b/x"));
  EXPECT_TRUE(folder[0].covers("b/y/"));
  EXPECT_FALSE(folder[0].covers("a/y/"));
  EXPECT_TRUE(file[0].isSourceOf("r.txt"));
  EXPECT_FALSE(file[0].covers("s.txt.bak"));
  // Canonically equivalent paths match: "é" composed and decomposed.
  const Renames accented{{"dir:caf\u00e9/", "caf\u00e9/", "cafe/"}};
  // The rest of the path has to be cut from the path as it is spelled: in UTF-8 the composed
  // "café/" takes 6 bytes and the decomposed one 7, so cutting 6 would leave "/m.txt".
  EXPECT_EQ(Rename::local("cafe\u0301/m.txt", accented), "cafe/m.txt");
}

TEST(DriveSyncStateJournal, Lifecycle) {
  auto store = DriveSyncState::make();
  EXPECT_EQ(store->journaledMoveFrom("a/x", "b/x"), std::nullopt);
  store->journalMoveFrom("a/x", "b/x", "T1");
  // An entry is found by its source and destination together. The same pair again overwrites "T1"
  // with "T2", while the third entry, with another destination, is kept beside it and outlasts the
  // finish of the first.
  store->journalMoveFrom("a/x", "b/x", "T2");
  store->journalMoveFrom("a/x", "c/x", "T3");
  EXPECT_EQ(store->journaledMoveFrom("a/x", "b/x"), DriveSyncState::JournaledMove{"T2"});
  store->finishMoveFrom("a/x", "b/x");
  store->finishMoveFrom("a/x", "b/x");  // a pair without a row is no error
  EXPECT_EQ(store->journaledMoveFrom("a/x", "b/x"), std::nullopt);
  EXPECT_EQ(store->journaledMoveFrom("a/x", "c/x"), DriveSyncState::JournaledMove{"T3"});
}

TEST(DriveSyncStateJournal, AFinishedRenameTakesItsMovesJournalWithIt) {
  auto store = DriveSyncState::make();
  const Rename folder{"dir:a/", "a/", "b/"};
  const Rename file{"file:r.txt", "r.txt", "s.txt"};
  store->beginRename(folder);
  store->beginRename(file);
  for (auto [from, to] : {std::pair{"a/x", "b/x"}, {"a/sub/y", "b/sub/y"}, {"a/z", "elsewhere/z"}, {"r.txt", "s.txt"},
                          {"r.txt", "t.txt"}})
    store->journalMoveFrom(from, to, "T");

  // A journal entry belongs to a rename if the rename maps its source to exactly its destination:
  // "a/x" to "b/x" does, "a/z" to "elsewhere/z" does not. The copies come in order of their
  // source.
  EXPECT_EQ(store->journaledCopiesOf(folder),
            (std::vector<DriveSyncState::JournaledCopy>{{"a/sub/y", "b/sub/y", "T"}, {"a/x", "b/x", "T"}}));
  // Ends the rename and deletes the entries that belong to it in one call; the file's rename stays
  // pending.
  store->finishRename(folder, platform::dateFromSeconds(1000));
  EXPECT_EQ(store->pendingRenames(), Renames{file});
  EXPECT_FALSE(store->journaledMoveFrom("a/x", "b/x"));
  EXPECT_FALSE(store->journaledMoveFrom("a/sub/y", "b/sub/y"));
  EXPECT_TRUE(store->journaledMoveFrom("a/z", "elsewhere/z")) << "another move's copy stays";

  store->finishRename(file, platform::dateFromSeconds(1000));
  EXPECT_TRUE(store->pendingRenames().empty());
  EXPECT_FALSE(store->journaledMoveFrom("r.txt", "s.txt"));
  // It has the finished rename's source but another destination, so it is not part of that rename.
  EXPECT_TRUE(store->journaledMoveFrom("r.txt", "t.txt"));
}

TEST(DriveSyncStateRereads, KeptUntilEndedApartFromTheRenames) {
  auto store = DriveSyncState::make();
  const Rename folder{"dir:a/", "a/", "b/"};
  const Rename again{"dir:a/", "b/", "c/"};
  store->beginRename(folder);
  store->beginReread(folder);
  // Beginning the same reread twice keeps one entry, so a single endReread is enough to remove it.
  store->beginReread(folder);
  store->finishRename(folder, platform::dateFromSeconds(1000));
  // It has the same id but other paths and is kept beside the first, unlike a rename, where the id
  // alone decides. The finished rename has not taken its reread away either.
  store->beginReread(again);
  EXPECT_EQ(store->rereads(), (Renames{folder, again}));
  store->endReread(folder);
  store->endReread(folder);  // one already ended is no error
  EXPECT_EQ(store->rereads(), Renames{again});
  store->reset();
  EXPECT_TRUE(store->rereads().empty());
}

TEST(DriveSyncStateUploads, KeptUntilForgotten) {
  auto store = DriveSyncState::make();
  // Stored in reverse so that the list below shows it is sorted by id and not by the order of
  // keeping.
  store->keepUpload({"u2", "b.bin", "7:1"});
  store->keepUpload({"u1", "a.bin", "7:1"});
  EXPECT_EQ(store->keptUploads(), (std::vector<DriveSyncState::KeptUpload>{{"u1", "a.bin", "7:1"}, {"u2", "b.bin", "7:1"}}));
  store->forgetUpload("u1");
  // Forgetting an upload that is already gone is no error and leaves the other one alone.
  store->forgetUpload("u1");
  EXPECT_EQ(store->keptUploads(), (std::vector<DriveSyncState::KeptUpload>{{"u2", "b.bin", "7:1"}}));
}

}  // namespace

namespace {

TEST(DriveSyncStateClaims, AnItemIsClaimedByOneRunningOwnerAtATime) {
  // Another connection to the same file, as another process on the database holds it.
  testsupport::TemporaryFolder folder;
  auto mine = DriveSyncState::make(folder / "state.sqlite");
  auto theirs = DriveSyncState::make(folder / "state.sqlite");
  std::set<std::string> running{"me", "them"};
  // Captures the set by reference, so an owner erased by an "end" step counts as stopped from the
  // next claim on. The store has no other word on who is running.
  auto runs = [&](const std::string& owner) { return running.contains(owner); };

  struct Step {
    std::shared_ptr<DriveSyncState> store;
    const char* action;  // "claim", "release" or "end" (the owner stops running)
    std::string owner;
    bool claimed;        // what a claim gives
  };
  // The steps build on each other and run in order. A claim succeeds if the item is free, is
  // already held by the same owner, or is held by an owner that no longer runs. The last field is
  // read for claims alone.
  const Step steps[] = {
      {mine, "claim", "me", true},
      {mine, "claim", "me", true},       // the same owner again
      {theirs, "claim", "them", false},  // held by a running owner
      {theirs, "release", "them", false},  // not theirs to let go of
      {theirs, "claim", "them", false},
      {mine, "release", "me", false},
      {theirs, "claim", "them", true},
      {mine, "claim", "me", false},
      {theirs, "end", "them", false},    // a crashed holder's claim counts for nothing
      {mine, "claim", "me", true},
  };
  int index = 0;
  for (const auto& step : steps) {
    const std::string action = step.action;
    if (action == "claim") {
      EXPECT_EQ(step.store->claimItem("file:a", step.owner, runs), step.claimed) << index;
    } else if (action == "release") {
      step.store->releaseItem("file:a", step.owner);
    } else {
      running.erase(step.owner);
    }
    ++index;
  }
  // Other items are claimed on their own.
  EXPECT_TRUE(theirs->claimItem("file:b", "someone", runs));
  // After the last step "me" holds "file:a" and is still running, so the claim that follows can
  // succeed only because the reset cleared the claims, and did so for the other connection as
  // well.
  mine->reset();
  EXPECT_TRUE(theirs->claimItem("file:a", "someone", runs));
}

}  // namespace
