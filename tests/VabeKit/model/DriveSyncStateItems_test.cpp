// Item rows: reads, and the row writes (files, ancestor folders, pruning, local-only folders).
#include <gtest/gtest.h>

#include <functional>

#include "VabeKit/model/DriveSyncStateTesting.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace statetesting;

namespace {

using Step = std::function<void(DriveSyncState&)>;
using Write = std::function<DriveSyncState::Touched(DriveSyncState&)>;

// Takes the object by value, so the change lands on a copy and the helpers can be nested around
// object(path). An object that has not been through here stands for one without a content type,
// which the "no content type" case relies on.
DriveObject withMime(DriveObject object, std::string mime) {
  object.mimeType = std::move(mime);
  return object;
}

// The fractions used with this below, 20.25 and 1700000000.125, are exact in binary, so a date
// read back can be compared for equality without a tolerance.
DriveObject withDate(DriveObject object, double seconds) {
  object.modified = platform::dateFromSeconds(seconds);
  return object;
}

// The steps in given only prepare the store and their results are dropped; what the one call in
// when returns is compared with touched. Rows lists the whole table afterwards as path and id,
// followed by name= where the stored name differs from the path's last part, and by local for a
// local-only folder.
struct WriteCase {
  const char* name;
  std::vector<Step> given;
  Write when;
  std::vector<std::string> rows;
  std::set<std::string> touched;
};

// The object is captured by value because the step runs long after the table of cases was built,
// when the argument no longer exists.
Step upsert(DriveObject object) {
  return [object](DriveSyncState& store) { store.upsertFile(object); };
}
Step upsert(std::string path) { return upsert(object(std::move(path))); }
Step localFolder(std::string path) {
  return [path](DriveSyncState& store) { store.addLocalFolder(path); };
}
// The last argument is false, so a source folder that the move leaves empty would be pruned and
// not kept as a local-only folder.
Step move(std::string from, std::string to) {
  return [from, to](DriveSyncState& store) { store.moveFileFrom(from, object(to), false); };
}

TEST(DriveSyncStateItems, RowWrites) {
  const WriteCase cases[] = {
      {"a nested file brings its folders",
       {},
       [](auto& s) { return s.upsertFile(object("a/b/c.txt")); },
       {"a/ dir:a/", "a/b/ dir:a/b/", "a/b/c.txt file:a/b/c.txt"},
       {"dir:a/", "dir:a/b/", "file:a/b/c.txt"}},
      {"keys that never become rows; a top-level file named tmp does",
       {},
       [](auto& s) {
         // The results of the six calls are gathered into one set, so an id reported for a key
         // that must not become a row fails the case too. Of the six, just "tmp" has neither a
         // reserved folder in front nor a slash at its end, and so it is stored.
         DriveSyncState::Touched all;
         for (const char* path : {"", "tmp/x", ".fleet/a/b", ".mail/m", "docs/", "tmp"})
           all.ids.merge(s.upsertFile(object(path)).ids);
         return all;
       },
       {"tmp file:tmp"},
       {"file:tmp"}},
      {"the same object again", {upsert("a.txt")}, [](auto& s) { return s.upsertFile(object("a.txt")); },
       {"a.txt file:a.txt"}, {}},
      {"a new etag", {upsert("a.txt")}, [](auto& s) { return s.upsertFile(object("a.txt", "e2")); },
       {"a.txt file:a.txt"}, {"file:a.txt"}},
      {"a new size", {upsert("a.txt")}, [](auto& s) { return s.upsertFile(object("a.txt", "e1", 2)); },
       {"a.txt file:a.txt"}, {"file:a.txt"}},
      {"a new content type", {upsert(withMime(object("a.txt"), "text/plain"))},
       [](auto& s) { return s.upsertFile(withMime(object("a.txt"), "text/csv")); }, {"a.txt file:a.txt"},
       {"file:a.txt"}},
      {"a first content type", {upsert("a.txt")},
       [](auto& s) { return s.upsertFile(withMime(object("a.txt"), "text/csv")); }, {"a.txt file:a.txt"},
       {"file:a.txt"}},
      {"no content type", {upsert(withMime(object("a.txt"), "text/plain"))},
       [](auto& s) { return s.upsertFile(object("a.txt")); }, {"a.txt file:a.txt"}, {}},
      {"a new date alone", {upsert(withDate(object("a.txt"), 10))},
       [](auto& s) { return s.upsertFile(withDate(object("a.txt"), 20)); }, {"a.txt file:a.txt"}, {}},
      {"a name whose key a sibling holds", {upsert("docs/A.txt")},
       [](auto& s) { return s.upsertFile(object("docs/a.txt")); },
       {"docs/ dir:docs/", "docs/A.txt file:docs/A.txt", "docs/a.txt file:docs/a.txt name=a (2).txt"},
       {"file:docs/a.txt"}},
      {"an identifier a moved row still holds", {upsert("x"), move("x", "y"), upsert("x"), move("x", "z")},
       [](auto& s) { return s.upsertFile(object("x")); }, {"x file:x#3", "y file:x", "z file:x#2"}, {"file:x#3"}},
      {"a file inside a local-only folder makes it a server folder", {localFolder("p/q/")},
       [](auto& s) { return s.upsertFile(object("p/q/f")); }, {"p/ dir:p/", "p/q/ dir:p/q/", "p/q/f file:p/q/f"},
       {"dir:p/q/", "file:p/q/f"}},
      {"removing the only file prunes the empty folders", {upsert("a/b/c.txt")},
       [](auto& s) { return s.removeFile("a/b/c.txt", false); }, {}, {"file:a/b/c.txt", "dir:a/b/", "dir:a/"}},
      {"pruning stops at a folder with children", {upsert("a/b/c.txt"), upsert("a/d.txt")},
       [](auto& s) { return s.removeFile("a/b/c.txt", false); }, {"a/ dir:a/", "a/d.txt file:a/d.txt"},
       {"file:a/b/c.txt", "dir:a/b/"}},
      {"pruning stops at a folder that holds a local-only folder", {localFolder("a/b/"), upsert("a/b/c/d.txt"), localFolder("a/b/e/")},
       [](auto& s) { return s.removeFile("a/b/c/d.txt", false); },
       {"a/ dir:a/", "a/b/ dir:a/b/", "a/b/e/ dir:a/b/e/ local"}, {"file:a/b/c/d.txt", "dir:a/b/c/"}},
      {"keeping the folder leaves it local-only and looks no higher", {upsert("a/b/c.txt")},
       [](auto& s) { return s.removeFile("a/b/c.txt", true); }, {"a/ dir:a/", "a/b/ dir:a/b/ local"},
       {"file:a/b/c.txt", "dir:a/b/"}},
      {"removing a path without a file row", {upsert("a/b.txt")},
       [](auto& s) {
         // The first path has no row, the second has one that belongs to a folder. removeFile must
         // pass over both, and the merged set stays empty only if neither call touched anything.
         auto touched = s.removeFile("a/c.txt", false);
         touched.ids.merge(s.removeFile("a/", false).ids);
         return touched;
       },
       {"a/ dir:a/", "a/b.txt file:a/b.txt"}, {}},
      {"a local folder gets server ancestors", {},
       [](auto& s) {
         // addLocalFolder gives back an item and not a set of touched ids, so an empty set is
         // returned to fit the table. The case is therefore decided by its rows alone.
         s.addLocalFolder("x/y/");
         return DriveSyncState::Touched{};
       },
       {"x/ dir:x/", "x/y/ dir:x/y/ local"}, {}},
      {"a local folder under a local-only folder makes it a server folder", {localFolder("x/")},
       [](auto& s) {
         // The given step made "x/" local-only. Once "x/y/" is inside it, its row is expected
         // without the local mark, while the new folder carries it.
         s.addLocalFolder("x/y/");
         return DriveSyncState::Touched{};
       },
       {"x/ dir:x/", "x/y/ dir:x/y/ local"}, {}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A store made without a path, new for every case, so ids and name suffixes such as "#2" start
    // over and cases can be reordered freely.
    auto store = DriveSyncState::make();
    for (const Step& step : c.given) step(*store);
    // The write has to run before the rows are read, hence two statements in this order.
    EXPECT_EQ(ids(c.when(*store)), c.touched);
    EXPECT_EQ(rows(*store), c.rows);
  }
}

class DriveSyncStateItemsFile : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the path needs the folder, the store
  // needs the path, and the store is gone before the folder is.
  testsupport::TemporaryFolder folder;
  std::filesystem::path file = folder / "state.sqlite";
  std::shared_ptr<DriveSyncState> store = DriveSyncState::make(file);
  // Reads the stamps through a second connection to the same file, so it sees what the store has
  // really committed.
  std::vector<std::string> stamps() { return RawDatabase(file).stamps(); }
};

TEST_F(DriveSyncStateItemsFile, EveryRowWriteTakesAFreshStampAlsoWhenNothingChanged) {
  store->upsertFile(object("a/b/c.txt"));
  // Folders are written from the top down before the file, which gives 1, 2 and 3. Writing the
  // same file again restamps its row to 4 and leaves both folders at 1 and 2, although no id would
  // be reported as touched.
  EXPECT_EQ(stamps(), (std::vector<std::string>{"a/=1", "a/b/=2", "a/b/c.txt=3"}));
  store->upsertFile(object("a/b/c.txt"));
  EXPECT_EQ(stamps(), (std::vector<std::string>{"a/=1", "a/b/=2", "a/b/c.txt=4"}));
  store->removeFile("a/b/c.txt", true);
  // The deletion itself takes stamp 5: a listing that began before it must not bring the file back.
  EXPECT_EQ(stamps(), (std::vector<std::string>{"a/=1", "a/b/=6"}));
}

TEST_F(DriveSyncStateItemsFile, PruningStopsAtALocalOnlyFolder) {
  store->upsertFile(object("a/b/c.txt"));
  // The flag is set by SQL because putting something inside a local-only folder through the store
  // turns it into a server folder. On removal "a/b/" is empty and goes; "a/" is then empty as well
  // but stays because of the flag.
  RawDatabase(file).exec("UPDATE items SET local = 1 WHERE path = 'a/'");
  EXPECT_EQ(ids(store->removeFile("a/b/c.txt", false)), (std::set<std::string>{"file:a/b/c.txt", "dir:a/b/"}));
  EXPECT_EQ(rows(*store), std::vector<std::string>{"a/ dir:a/ local"});
}

TEST_F(DriveSyncStateItemsFile, AnUnchangedUpdateKeepsStoredContentTypeAndTakesTheNewDate) {
  store->upsertFile(withDate(withMime(object("a.txt"), "text/plain"), 10));
  // Neither difference counts as a change to report, yet the row is still written: the missing
  // content type leaves "text/plain" in place and the date goes from 10 to 20.25.
  store->upsertFile(withDate(object("a.txt"), 20.25));
  auto item = store->itemWithPath("a.txt");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->mimeType, "text/plain");
  EXPECT_EQ(item->modified, platform::dateFromSeconds(20.25));
}

TEST_F(DriveSyncStateItemsFile, AnExistingFolderIsGivenBackUnwritten) {
  DriveItem created = store->addLocalFolder("x/y/");
  EXPECT_EQ(created, (DriveItem{.id = "dir:x/y/", .parentId = "dir:x/", .path = "x/y/", .name = "y",
                                .isFolder = true, .isLocalOnly = true}));
  auto before = stamps();
  // Unlike upsertFile, which restamps a row even when nothing changed, a repeated addLocalFolder
  // must take no stamp at all, so the stamps before and after are equal.
  EXPECT_EQ(store->addLocalFolder("x/y/"), created);
  EXPECT_EQ(stamps(), before);
  store->upsertFile(object("s/f"));
  EXPECT_EQ(store->addLocalFolder("s/").isLocalOnly, false);  // a server folder stays one
}

TEST(DriveSyncStateItemsRead, ItemsCarryEveryFieldAndTheirParentsId) {
  auto store = DriveSyncState::make();
  store->upsertFile(withDate(withMime(object("a/b/c.txt", "etag", 42), "text/plain"), 1700000000.125));
  EXPECT_EQ(store->itemWithId("file:a/b/c.txt"),
            (DriveItem{.id = "file:a/b/c.txt", .parentId = "dir:a/b/", .path = "a/b/c.txt", .name = "c.txt",
                       .etag = "etag", .size = 42, .mimeType = "text/plain",
                       .modified = platform::dateFromSeconds(1700000000.125)}));
  // An item at the top has the empty string as its parent id, and that is also the id under which
  // the root is found further down.
  EXPECT_EQ(store->itemWithPath("a/")->parentId, "");
  // A folder's etag and size are absent, which is different from an empty etag or a size of 0.
  EXPECT_EQ(store->itemWithPath("a/")->etag, std::nullopt);
  EXPECT_EQ(store->itemWithPath("a/")->size, std::nullopt);
  EXPECT_EQ(store->itemWithId("file:missing"), std::nullopt);
  EXPECT_EQ(store->itemWithId(""), DriveItem::root());
  EXPECT_EQ(store->itemWithPath(""), DriveItem::root());
}

// Keeps the order of the items, so the comparisons below check sorting as well as content.
std::vector<std::string> paths(const std::vector<DriveItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.path);
  return out;
}

TEST(DriveSyncStateItemsRead, PagesListsAndSiblings) {
  auto store = DriveSyncState::make();
  // Eight files, which bring the folders "f/" and "f/g/" with them, so the table holds ten rows.
  // "B" tests the sort order, and "fz.txt" shares the letter f with the folder without being
  // inside it.
  for (const char* path : {"a", "b", "c", "d", "B", "f/x.txt", "f/g/y.txt", "fz.txt"}) store->upsertFile(object(path));
  using Strings = std::vector<std::string>;
  // The start is exclusive and the limit cuts the page: after "b" come "c" and "d", while "f/" and
  // "fz.txt" are left for a next page.
  EXPECT_EQ(paths(store->childrenOf("", "b", 2)), (Strings{"c", "d"}));
  EXPECT_EQ(paths(store->childrenOf("", std::nullopt, 2)), (Strings{"B", "a"}));  // bytewise
  // Direct children only, so "f/g/" is listed but "f/g/y.txt" is not; allItemsAfter and filesUnder
  // do go down into it.
  EXPECT_EQ(paths(store->childrenOf("f/", std::nullopt, 10)), (Strings{"f/g/", "f/x.txt"}));
  EXPECT_EQ(paths(store->allItemsAfter("d", 3)), (Strings{"f/", "f/g/", "f/g/y.txt"}));
  EXPECT_EQ(paths(store->filesUnder("f/")), (Strings{"f/g/y.txt", "f/x.txt"}));
  EXPECT_EQ(store->filesUnder("").size(), 8u);
  EXPECT_TRUE(store->hasChildren("f/g/"));
  EXPECT_FALSE(store->hasChildren("f/x.txt"));
  // Names are matched without regard to case, within one parent. The last argument leaves one id
  // out, so that an item is not reported as its own sibling.
  EXPECT_EQ(store->siblingNamed("X.TXT", "f/", std::nullopt)->id, "file:f/x.txt");
  EXPECT_EQ(store->siblingNamed("X.TXT", "f/", "file:f/x.txt"), std::nullopt);
  EXPECT_EQ(store->siblingNamed("x.txt", "", std::nullopt), std::nullopt);
}

TEST(DriveSyncStateItemsRead, APathHoldingANulIsNeverStoredNorFound) {
  auto store = DriveSyncState::make();
  // The length is given because a string built from the literal alone would end at the NUL and be
  // plain "a".
  const std::string withNul("a\0x", 3);
  EXPECT_TRUE(store->upsertFile(object(withNul)).ids.empty());
  EXPECT_TRUE(rows(*store).empty());
  // With "a" stored, a lookup that cut its argument at the NUL would find this row, so the empty
  // answers that follow prove that the whole path is compared.
  store->upsertFile(object("a"));
  EXPECT_EQ(store->itemWithPath(withNul), std::nullopt);
  EXPECT_EQ(store->itemWithId("file:" + withNul), std::nullopt);
  EXPECT_TRUE(store->filesUnder(withNul).empty());
  // upsertFile skips such a path quietly, but addLocalFolder has to give back an item and
  // therefore throws. The rows checked next show that it left no folder behind.
  EXPECT_THROW(store->addLocalFolder(std::string("x\0y/", 4)), DriveSyncStateError);
  EXPECT_EQ(rows(*store), std::vector<std::string>{"a file:a"});
}

}  // namespace
