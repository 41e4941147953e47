// Moves of file rows and subtrees, subtree removal, and the full replacement from a listing.
#include <gtest/gtest.h>

#include <functional>

#include "VabeKit/model/DriveSyncStateTesting.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace statetesting;

namespace {

using Strings = std::vector<std::string>;
using Ids = std::set<std::string>;

// Files go in before the local folders because the reverse order could turn a local-only folder
// into a server folder, as happens when a file is written inside one.
struct Case {
  const char* name;
  Strings files;         // upserted first, in order
  Strings localFolders;  // then made local-only folders
  std::function<DriveSyncState::Touched(DriveSyncState&)> when;
  Strings rows;
  Ids touched;
};

// Each case gets a store of its own. The ids returned by the setup calls are ignored, so touched
// describes the tested call alone, and rows is the complete table after it.
void run(const Case& c) {
  SCOPED_TRACE(c.name);
  auto store = DriveSyncState::make();
  for (const auto& path : c.files) store->upsertFile(object(path));
  for (const auto& path : c.localFolders) store->addLocalFolder(path);
  EXPECT_EQ(ids(c.when(*store)), c.touched);
  EXPECT_EQ(rows(*store), c.rows);
}

// A moved row keeps its id and changes its path, so "file:a.txt" can end up at "b.txt", and later
// ids no longer tell where a row is. Touched names the moved row, a displaced one, and the folders
// that were made, pruned or turned local-only. A name that differs from a sibling's only in case
// gets a number: "y.txt" beside "Y.txt" is stored as "y (2).txt" while its path stays "d/y.txt".
TEST(DriveSyncStateMoves, FileMoves) {
  const Case cases[] = {
      {"a source without a row writes the destination as a new row", {}, {},
       [](auto& s) { return s.moveFileFrom("gone.txt", object("d/new.txt"), false); },
       {"d/ dir:d/", "d/new.txt file:d/new.txt"}, {"dir:d/", "file:d/new.txt"}},
      {"a file at the destination is displaced", {"a.txt", "b.txt"}, {},
       [](auto& s) { return s.moveFileFrom("a.txt", object("b.txt"), false); }, {"b.txt file:a.txt"},
       {"file:a.txt", "file:b.txt"}},
      {"a folder left empty is pruned", {"a/x.txt"}, {},
       [](auto& s) { return s.moveFileFrom("a/x.txt", object("b/x.txt"), false); },
       {"b/ dir:b/", "b/x.txt file:a/x.txt"}, {"file:a/x.txt", "dir:a/", "dir:b/"}},
      {"a folder left empty stays local-only when kept", {"a/x.txt"}, {},
       [](auto& s) { return s.moveFileFrom("a/x.txt", object("b/x.txt"), true); },
       {"a/ dir:a/ local", "b/ dir:b/", "b/x.txt file:a/x.txt"}, {"file:a/x.txt", "dir:a/", "dir:b/"}},
      {"a rename takes a free name", {"d/x.txt", "d/Y.txt"}, {},
       [](auto& s) { return s.moveFileFrom("d/x.txt", object("d/y.txt"), false); },
       {"d/ dir:d/", "d/Y.txt file:d/Y.txt", "d/y.txt file:d/x.txt name=y (2).txt"}, {"file:d/x.txt"}},
      {"a rename inside a folder leaves the folder alone", {"d/x.txt"}, {},
       [](auto& s) { return s.moveFileFrom("d/x.txt", object("d/y.txt"), false); },
       {"d/ dir:d/", "d/y.txt file:d/x.txt"}, {"file:d/x.txt"}},
  };
  for (const Case& c : cases) run(c);
}

TEST(DriveSyncStateMoves, AMovedRowTakesTheDestinationsValuesAlone) {
  auto store = DriveSyncState::make();
  // The source has every value set so that anything carried over would show. The expected item
  // omits content type and date, unlike a repeated upsertFile, where a missing content type leaves
  // the stored one in place.
  DriveObject source = object("a.txt", "e1", 5);
  source.mimeType = "text/plain";
  source.modified = platform::dateFromSeconds(7);
  store->upsertFile(source);
  // An empty etag and a size of 0 are values like any other: they are stored as such and read back
  // as present, not as absent.
  store->moveFileFrom("a.txt", object("b.txt", "", 0), false);
  EXPECT_EQ(store->itemWithPath("b.txt"),
            (DriveItem{.id = "file:a.txt", .path = "b.txt", .name = "b.txt", .etag = "", .size = 0}));
}

TEST(DriveSyncStateMoves, AFolderOnBothSidesOfAFileMoveKeepsItsRow) {
  // "new/" carries the id it was minted with before a rename; moving its only
  // descendant up into it must not delete and re-mint it.
  auto store = DriveSyncState::make();
  store->upsertFile(object("old/sub/y.txt"));
  store->moveSubtreeFrom("old/", "new/", false);
  // After the subtree move "new/" has the id "dir:old/" and "new/sub/" has "dir:old/sub/". The
  // file's move empties "new/sub/", which is pruned, but "new/" now holds the file itself, so
  // "dir:old/" must be missing from the touched ids.
  EXPECT_EQ(ids(store->moveFileFrom("new/sub/y.txt", object("new/y.txt"), false)),
            (Ids{"file:old/sub/y.txt", "dir:old/sub/"}));
  EXPECT_EQ(rows(*store), (Strings{"new/ dir:old/", "new/y.txt file:old/sub/y.txt"}));
}

// Rows beneath the folder keep their ids and have the front of their paths replaced, so
// "p/a/c/y.txt" becomes "b/c/y.txt". Only rows whose path is needed are displaced: "b/keep.txt"
// stays and now lies in the folder with the id "dir:a/". A file "b" and a folder "b/" have
// different paths but the same name, hence "b (2)". The ancestors made here go unreported, whereas
// a file move does report the folders it makes.
TEST(DriveSyncStateMoves, Subtrees) {
  const Case cases[] = {
      {"a folder moves with everything beneath it, and the folders above it left empty go",
       {"p/a/x.txt", "p/a/c/y.txt", "b"}, {},
       [](auto& s) { return s.moveSubtreeFrom("p/a/", "b/", false); },
       {"b file:b", "b/ dir:p/a/ name=b (2)", "b/c/ dir:p/a/c/", "b/c/y.txt file:p/a/c/y.txt",
        "b/x.txt file:p/a/x.txt"},
       {"dir:p/a/", "dir:p/a/c/", "file:p/a/c/y.txt", "file:p/a/x.txt", "dir:p/"}},
      {"missing ancestors of the destination are made and not reported", {"a/x.txt"}, {"a/e/"},
       [](auto& s) { return s.moveSubtreeFrom("a/", "m/n/a/", true); },
       {"m/ dir:m/", "m/n/ dir:m/n/", "m/n/a/ dir:a/", "m/n/a/e/ dir:a/e/ local", "m/n/a/x.txt file:a/x.txt"},
       {"dir:a/", "dir:a/e/", "file:a/x.txt"}},
      {"rows at the new paths are displaced", {"a/x.txt", "b/x.txt", "b/keep.txt"}, {},
       [](auto& s) { return s.moveSubtreeFrom("a/", "b/", false); },
       {"b/ dir:a/", "b/keep.txt file:b/keep.txt", "b/x.txt file:a/x.txt"},
       {"dir:a/", "file:a/x.txt", "dir:b/", "file:b/x.txt"}},
      {"removing a subtree keeps its emptied parent when asked", {"p/a/x.txt"}, {},
       [](auto& s) { return s.removeSubtree("p/a/", true); }, {"p/ dir:p/ local"},
       {"dir:p/a/", "file:p/a/x.txt", "dir:p/"}},
      {"removing a subtree prunes upward otherwise", {"p/a/x.txt", "p/ab.txt"}, {},
       [](auto& s) { return s.removeSubtree("p/a/", false); }, {"p/ dir:p/", "p/ab.txt file:p/ab.txt"},
       {"dir:p/a/", "file:p/a/x.txt"}},
  };
  for (const Case& c : cases) run(c);
}

TEST(DriveSyncStateMoves, SubtreeOperationsRefuseWhatWouldReachOutsideTheFolder) {
  // Source and destination must both be non-empty folder paths ending in a slash and free of NULs,
  // and neither may lie inside the other. An empty path would stand for the whole tree, and "a"
  // without its slash is also the beginning of "ab.txt".
  const std::function<void(DriveSyncState&)> refused[] = {
      [](auto& s) { s.moveSubtreeFrom("", "b/", false); },
      [](auto& s) { s.moveSubtreeFrom("a", "b/", false); },
      [](auto& s) { s.moveSubtreeFrom("a/", "", false); },
      [](auto& s) { s.moveSubtreeFrom("a/", "a/b/", false); },
      [](auto& s) { s.moveSubtreeFrom("a/", "a/x/y/", false); },
      [](auto& s) { s.moveSubtreeFrom("a/", std::string("n\0/", 3), false); },
      // onto a folder above it: its rows would displace the rows of the folder it leaves
      [](auto& s) { s.moveSubtreeFrom("a/b/", "a/", false); },
      [](auto& s) { s.moveSubtreeFrom("a/b/", "a/", true); },
      [](auto& s) { s.removeSubtree("", false); },
      [](auto& s) { s.removeSubtree("a", false); },
  };
  // "ab.txt" is there as the neighbour that a match on the bare prefix "a" would catch, and
  // "a/c.txt" as a row outside "a/b/" that a move up into "a/" could displace.
  const Strings before{"a/ dir:a/", "a/b/ dir:a/b/", "a/b/x.txt file:a/b/x.txt", "a/c.txt file:a/c.txt",
                       "ab.txt file:ab.txt"};
  int index = 0;
  for (const auto& operation : refused) {
    SCOPED_TRACE(index++);
    auto store = DriveSyncState::make();
    for (const char* path : {"a/b/x.txt", "a/c.txt", "ab.txt"}) store->upsertFile(object(path));
    // Taken after the setup writes. Every row write uses up a stamp, so an equal stamp afterwards
    // shows that the refusal came before any write was kept, which equal rows alone would not
    // prove.
    std::int64_t stamp = store->stamp();
    EXPECT_THROW(operation(*store), DriveSyncStateError);
    EXPECT_EQ(rows(*store), before);
    EXPECT_EQ(store->stamp(), stamp);
  }
}

// --- Full replacement

class DriveSyncStateReplaceAll : public ::testing::Test {
 protected:
  // The order matters here: the path is made from the folder and the store from the path, and the
  // store is destroyed first.
  testsupport::TemporaryFolder folder;
  std::filesystem::path file = folder / "state.sqlite";
  std::shared_ptr<DriveSyncState> store = DriveSyncState::make(file);

  // Listed objects carry the etag "e2", unlike those made by object(path) alone, so a file stored
  // with the default counts as changed when it is listed. Without a startedAt the listing is taken
  // to begin now, and no row is newer than it.
  DriveSyncState::Touched replace(const Strings& paths, std::optional<std::int64_t> startedAt = std::nullopt) {
    std::vector<DriveObject> objects;
    for (const auto& path : paths) objects.push_back(object(path, "e2"));
    return store->replaceAllWith(objects, startedAt.value_or(store->stamp()));
  }
};

TEST_F(DriveSyncStateReplaceAll, AnEmptyListingDropsFilesAndServerFoldersButNotLocalOnlyFolders) {
  store->upsertFile(object("a/b/x.txt"));
  store->upsertFile(object("y.txt"));
  store->addLocalFolder("l/m/");
  // "l/" is a server folder and not in the listing either, but it stays because it holds the
  // local-only "l/m/". "a/b/" and "a/" hold nothing once their file is gone.
  EXPECT_EQ(ids(replace({})), (Ids{"file:a/b/x.txt", "dir:a/b/", "dir:a/", "file:y.txt"}));
  EXPECT_EQ(rows(*store), (Strings{"l/ dir:l/", "l/m/ dir:l/m/ local"}));
}

TEST_F(DriveSyncStateReplaceAll, WritesTheListingAndIsQuietTheSecondTime) {
  // Stored with the listing's own etag, so it is found unchanged and is missing from the touched
  // ids.
  store->upsertFile(object("keep.txt", "e2"));
  store->upsertFile(object("old.txt"));
  // Four of the seven keys never become rows: the empty one, those inside "tmp/" and ".mail/", and
  // the one that ends in a slash. They must not count as changes on the second pass either.
  const Strings listing{"a/x.txt", "keep.txt", "", "tmp/t.txt", ".mail/m", "folder/", "tmp"};
  EXPECT_EQ(ids(replace(listing)), (Ids{"dir:a/", "file:a/x.txt", "file:tmp", "file:old.txt"}));
  EXPECT_EQ(rows(*store), (Strings{"a/ dir:a/", "a/x.txt file:a/x.txt", "keep.txt file:keep.txt", "tmp file:tmp"}));
  EXPECT_TRUE(replace(listing).ids.empty());
}

TEST_F(DriveSyncStateReplaceAll, RowsWrittenWhileTheListingRanStay) {
  store->upsertFile(object("listed.txt"));
  store->upsertFile(object("unlisted.txt"));
  store->upsertFile(object("stale.txt"));
  // The three writes took the stamps 1 to 3, so startedAt is 3 and the writes below take 4, 5 and
  // 6. A row stamped 3 or less is the listing's to change or drop, which is why "stale.txt" goes;
  // the newer ones stay, listed or not.
  const std::int64_t startedAt = store->stamp();
  // Written after the listing began: newer than what the listing saw.
  store->upsertFile(object("listed.txt", "local-edit"));
  store->upsertFile(object("unlisted.txt", "local-edit"));
  store->upsertFile(object("created.txt"));
  EXPECT_EQ(ids(replace({"listed.txt"}, startedAt)), (Ids{"file:stale.txt"}));
  EXPECT_EQ(store->itemWithPath("listed.txt")->etag, "local-edit");
  EXPECT_EQ(rows(*store), (Strings{"created.txt file:created.txt", "listed.txt file:listed.txt",
                                   "unlisted.txt file:unlisted.txt"}));
}

TEST_F(DriveSyncStateReplaceAll, PathsVacatedWhileTheListingRanStayEmpty) {
  for (auto path : {"gone.txt", "moved.txt", "dir/x.txt", "tree/y.txt", "early.txt"}) store->upsertFile(object(path));
  store->removeFile("early.txt", false);  // before the listing began: listed again, it comes back
  const std::int64_t startedAt = store->stamp();
  // These four calls empty their paths in every way the store offers. No row is left there to
  // carry a stamp, so the store has to remember when each path was vacated and compare that with
  // startedAt.
  store->removeFile("gone.txt", false);
  store->moveFileFrom("moved.txt", object("renamed.txt"), false);
  store->moveSubtreeFrom("dir/", "elsewhere/", false);
  store->removeSubtree("tree/", false);
  const Strings listing{"gone.txt", "moved.txt", "dir/x.txt", "tree/y.txt", "early.txt"};
  EXPECT_EQ(ids(replace(listing, startedAt)), (Ids{"file:early.txt"}));
  EXPECT_EQ(rows(*store), (Strings{"early.txt file:early.txt", "elsewhere/ dir:dir/", "elsewhere/x.txt file:dir/x.txt",
                                   "renamed.txt file:moved.txt"}));
  // A listing that begins later sees them as any other path.
  replace(listing);
  // "dir:dir/" and "file:moved.txt" were still held by the moved rows when the listed ones were
  // written, so the new rows get "#2". The ids of "gone.txt" and "tree/" had been freed by removal
  // and are used again. The moved rows themselves are unlisted this time and go.
  EXPECT_EQ(rows(*store), (Strings{"dir/ dir:dir/#2", "dir/x.txt file:dir/x.txt#2", "early.txt file:early.txt",
                                   "gone.txt file:gone.txt", "moved.txt file:moved.txt#2", "tree/ dir:tree/",
                                   "tree/y.txt file:tree/y.txt"}));
}

TEST_F(DriveSyncStateReplaceAll, ARenameThatEndedDuringTheListingStillMapsItsOldPath) {
  store->upsertFile(object("old/f.txt"));
  store->moveSubtreeFrom("old/", "new/", true);
  const DriveSyncState::PendingRename rename{"dir:old/", "old/", "new/"};
  store->beginRename(rename);
  const std::int64_t startedAt = store->stamp();
  store->endRename(rename.id, platform::now());
  store->upsertFile(object("new/f.txt"));  // read back from the server once the move ended
  // The rename is no longer pending, so the caller passes it in. It maps "old/f.txt" to
  // "new/f.txt", whose row is newer than startedAt and stays as it is. Unmapped, the key would
  // bring back "old/", which was vacated before the listing began.
  EXPECT_TRUE(store->replaceAllWith({object("old/f.txt")}, startedAt, {rename}).ids.empty());
  EXPECT_EQ(rows(*store), (Strings{"new/ dir:old/", "new/f.txt file:old/f.txt"}));
}

TEST_F(DriveSyncStateReplaceAll, AListingTakenDuringARenameLandsAtTheNewPlace) {
  store->upsertFile(object("old/f.txt"));
  store->moveSubtreeFrom("old/", "new/", true);
  // Still pending, so the store applies it without being handed a list of renames. The row is
  // older than the listing this time and takes the new etag, but keeps its id.
  store->beginRename({"dir:old/", "old/", "new/"});
  EXPECT_EQ(ids(replace({"old/f.txt"})), (Ids{"file:old/f.txt"}));  // the listing's etag is new
  EXPECT_EQ(rows(*store), (Strings{"new/ dir:old/", "new/f.txt file:old/f.txt"}));
}

TEST_F(DriveSyncStateReplaceAll, AKeyHoldingANulIsNeitherStoredNorListed) {
  store->upsertFile(object("a"));
  // Cut at the NUL, the key would read "a" and keep that row alive. As a key that cannot be stored
  // it lists nothing, and "a" is dropped as unlisted.
  EXPECT_EQ(ids(replace({std::string("a\0x", 3)})), (Ids{"file:a"}));
  EXPECT_TRUE(rows(*store).empty());
}

TEST_F(DriveSyncStateReplaceAll, StampsRiseAcrossTheReplacement) {
  store->upsertFile(object("a.txt"));
  replace({"a.txt", "b.txt"});
  // "a.txt" had stamp 1 and is rewritten with 2, then "b.txt" takes 3. The counter goes on from
  // where it was, so stamps from before and after a replacement can be compared.
  EXPECT_EQ(RawDatabase(file).stamps(), (Strings{"a.txt=2", "b.txt=3"}));
  EXPECT_EQ(store->stamp(), 3);
}

}  // namespace
