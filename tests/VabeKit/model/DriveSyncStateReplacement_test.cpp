// A full replacement written batch by batch, as a listing's pages arrive: the
// same rows, names, identifiers, stamps and touched ids as one replacement of
// the whole listing, and the writes made between batches kept.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "VabeKit/model/DriveSyncStateTesting.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace statetesting;

namespace {

using Strings = std::vector<std::string>;
using Ids = std::set<std::string>;

// One scenario, played several times by replaced(), once per batch size. `before` therefore has to
// build the same contents each time it is given a new store.
struct Case {
  const char* name;
  std::function<void(DriveSyncState&)> before;  // the store as the listing finds it
  std::vector<DriveObject> listing;
};

// What a store holds after a replacement: rows, their stamps, and the store's stamp.
struct Outcome {
  // Path order, one line per row as rows() writes it, so a wrong identifier or display name shows
  // up as well as a missing row.
  Strings rows;
  // Read through a second connection as "path=stamp". Comparing them means that batches must also
  // hand out the stamps in the same order as one replacement does.
  Strings stamps;
  std::int64_t stamp;
  // The union of what each batch and the finish reported. Which call named an identifier is not
  // compared, since that differs with the batch size.
  Ids touched;
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Outcome. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "rows:";
  for (const auto& row : outcome.rows) *out << " [" << row << "]";
  *out << " stamps:";
  for (const auto& stamp : outcome.stamps) *out << " " << stamp;
  *out << " stamp: " << outcome.stamp << " touched:";
  for (const auto& id : outcome.touched) *out << " " << id;
}

// batchSize 0: one replaceAllWith of the whole listing.
Outcome replaced(const Case& c, std::size_t batchSize) {
  // Declared before the store so that it is destroyed after it: the database is closed by the time
  // its folder goes.
  testsupport::TemporaryFolder folder;
  auto store = DriveSyncState::make(folder / "state.sqlite");
  c.before(*store);
  // Taken after `before` has run, so the rows it wrote count as older than the listing and can be
  // dropped when unlisted.
  const std::int64_t startedAt = store->stamp();
  DriveSyncState::Touched touched;
  if (batchSize == 0) {
    touched = store->replaceAllWith(c.listing, startedAt);
  } else {
    auto replacement = store->beginReplacement();
    for (std::size_t at = 0; at < c.listing.size(); at += batchSize) {
      // The end is clipped to the listing's size: 8 objects in batches of 3 give the ranges 0 to
      // 3, 3 to 6 and 6 to 8. Without the clipping the last range would run past the end.
      std::vector<DriveObject> batch(c.listing.begin() + static_cast<std::ptrdiff_t>(at),
                                     c.listing.begin() + static_cast<std::ptrdiff_t>(std::min(at + batchSize, c.listing.size())));
      auto more = replacement.add(batch);
      // merge() moves over the identifiers not yet present and leaves duplicates behind, so one
      // reported by two batches counts once.
      touched.ids.merge(more.ids);
    }
    auto more = replacement.finish();
    touched.ids.merge(more.ids);
  }
  return {rows(*store), RawDatabase(folder / "state.sqlite").stamps(), store->stamp(), ids(touched)};
}

// The expected rows show how colliding names are settled: case is ignored, the object listed first
// keeps its name, and later ones get a number before the extension while keeping their own case.
// In d/, A.txt stays, a.txt becomes "a (2).txt" and a.TXT becomes "a (3).TXT". TOP.txt sorts
// before top.txt but was listed after it, so it is the one renamed.
TEST(DriveSyncStateReplacement, BatchesGiveWhatOneReplacementGives) {
  // The listings are order-sensitive, because the order decides who keeps a name and which stamp a
  // row takes. The key with a NUL is built with an explicit length of 4; from the bare literal it
  // would end at the NUL and become "n".
  const Case cases[] = {
      {"a new store, names that collide inside new folders and across batches",
       [](DriveSyncState&) {},
       {object("d/A.txt"), object("d/a.txt"), object("d/sub/x.txt"), object("d/Sub/y.txt"), object("top.txt"),
        object("TOP.txt"), object("d/a.TXT"), object("e/f/g.txt")}},
      {"a stored bucket listed again: changed, unchanged, unlisted and a local-only folder listed",
       [](DriveSyncState& s) {
         for (auto path : {"a/x.txt", "a/y.txt", "b/z.txt", "c.txt"}) s.upsertFile(object(path));
         s.addLocalFolder("l/");
       },
       {object("a/x.txt"), object("a/y.txt", "e2"), object("l/new.txt"), object("c.txt", "e1", 7)}},
      {"an identifier a moved row took: the new row gets the next free one",
       [](DriveSyncState& s) {
         s.upsertFile(object("x.txt"));
         // The row now at y.txt keeps the identifier made for x.txt, so the x.txt listed below is
         // a different object that cannot have it.
         s.moveFileFrom("x.txt", object("y.txt"), false);
       },
       {object("x.txt"), object("y.txt"), object("z.txt")}},
      {"a path listed twice, keys never stored, hidden areas and folder markers",
       [](DriveSyncState& s) { s.upsertFile(object("gone.txt")); },
       {object("p/q.txt"), object(""), object("tmp/t.txt"), object(".mail/m"), object("folder/"),
        object(std::string("n\0ul", 4)), object("p/q.txt", "e2"), object("tmp")}},
  };
  // Names a new folder's children take, without a lookup in the store.
  EXPECT_EQ(replaced(cases[0], 1).rows,
            (Strings{"TOP.txt file:TOP.txt name=TOP (2).txt", "d/ dir:d/", "d/A.txt file:d/A.txt",
                     "d/Sub/ dir:d/Sub/ name=Sub (2)", "d/Sub/y.txt file:d/Sub/y.txt",
                     "d/a.TXT file:d/a.TXT name=a (3).TXT", "d/a.txt file:d/a.txt name=a (2).txt", "d/sub/ dir:d/sub/",
                     "d/sub/x.txt file:d/sub/x.txt", "e/ dir:e/", "e/f/ dir:e/f/", "e/f/g.txt file:e/f/g.txt",
                     "top.txt file:top.txt"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The single replacement is the reference; sizes 1, 2 and 3 put the batch borders at different
    // places in the same listing.
    const Outcome whole = replaced(c, 0);
    for (std::size_t batchSize : {1, 2, 3}) {
      SCOPED_TRACE(batchSize);
      EXPECT_EQ(replaced(c, batchSize), whole);
    }
  }
}

TEST(DriveSyncStateReplacement, AListingNobodyReportsOnWritesTheSameRowsAndStillNamesWhatItDropped) {
  // Runs the same listing on a new store each time, so that the two results differ only by the
  // flag.
  auto listed = [](bool reportsRows) {
    testsupport::TemporaryFolder folder;
    auto store = DriveSyncState::make(folder / "state.sqlite");
    store->upsertFile(object("gone.txt"));
    store->upsertFile(object("d/kept.txt"));
    auto replacement = store->beginReplacement(reportsRows);
    Ids added = ids(replacement.add({object("d/kept.txt", "e2"), object("d/new.txt"), object("e/f.txt")}));
    Ids dropped = ids(replacement.finish());
    return std::tuple(rows(*store), RawDatabase(folder / "state.sqlite").stamps(), added, dropped);
  };
  const auto [reportedRows, reportedStamps, reportedAdded, reportedDropped] = listed(true);
  const auto [rowsNow, stamps, added, dropped] = listed(false);
  EXPECT_EQ(rowsNow, reportedRows);
  EXPECT_EQ(stamps, reportedStamps);
  // "dir:d/" is absent because d/ was stored along with d/kept.txt before the listing began,
  // whereas e/ is new. d/kept.txt is named because its etag changed.
  EXPECT_EQ(reportedAdded, (Ids{"file:d/kept.txt", "file:d/new.txt", "dir:e/", "file:e/f.txt"}));
  EXPECT_TRUE(added.empty());
  // Dropped rows are reported by finish() whatever the flag says, so a caller that ignores added
  // rows still learns what to remove.
  EXPECT_EQ(dropped, reportedDropped);
  EXPECT_EQ(dropped, Ids{"file:gone.txt"});
}

TEST(DriveSyncStateReplacement, ARenamePendingWhenABatchArrivesPlacesItsObjects) {
  testsupport::TemporaryFolder folder;
  auto store = DriveSyncState::make(folder / "state.sqlite");
  store->upsertFile(object("old/f.txt"));
  auto replacement = store->beginReplacement();
  replacement.add({object("other.txt")});
  // The rename begins between two batches; the listing saw the old place.
  store->moveSubtreeFrom("old/", "new/", true);
  store->beginRename({"dir:old/", "old/", "new/"});
  // Both objects are listed under old/ but land under new/. f.txt finds its moved row and keeps
  // the identifier "file:old/f.txt"; g.txt was never stored, so its identifier is made from the
  // new place, "file:new/g.txt".
  replacement.add({object("old/f.txt", "e2"), object("old/g.txt")});
  replacement.finish();
  EXPECT_EQ(rows(*store), (Strings{"new/ dir:old/", "new/f.txt file:old/f.txt", "new/g.txt file:new/g.txt",
                                   "other.txt file:other.txt"}));
}

TEST(DriveSyncStateReplacement, WritesBetweenBatchesStay) {
  testsupport::TemporaryFolder folder;
  auto store = DriveSyncState::make(folder / "state.sqlite");
  store->upsertFile(object("e/z.txt"));
  store->upsertFile(object("stale.txt"));
  auto replacement = store->beginReplacement();
  EXPECT_EQ(ids(replacement.add({object("d/a.txt")})), (Ids{"dir:d/", "file:d/a.txt"}));

  // Between two batches: a listed row deleted, a row the listing has not
  // reached deleted, and a file made in a folder the listing created.
  store->removeFile("d/a.txt", true);
  store->removeFile("e/z.txt", false);
  store->upsertFile(object("d/B.txt", "local"));

  // The two deleted rows do not return, though the listing still names them, because they were
  // deleted after it began. Only d/b.txt is added, and it becomes "b (2).txt" since the local
  // d/B.txt already holds that name when case is ignored.
  EXPECT_EQ(ids(replacement.add({object("d/a.txt"), object("e/z.txt"), object("d/b.txt")})), (Ids{"file:d/b.txt"}));
  // d/B.txt was not listed either, but it was written after the listing began and so is kept.
  // stale.txt is older than the listing and goes.
  EXPECT_EQ(ids(replacement.finish()), (Ids{"file:stale.txt"}));
  EXPECT_EQ(rows(*store), (Strings{"d/ dir:d/", "d/B.txt file:d/B.txt", "d/b.txt file:d/b.txt name=b (2).txt"}));
  // Paths that differ only in case are separate rows: listing d/b.txt has not overwritten the
  // local one.
  EXPECT_EQ(store->itemWithPath("d/B.txt")->etag, "local");
}

TEST(DriveSyncStateReplacement, AFailedBatchLeavesTheStoreAsTheBatchBeforeLeftIt) {
  testsupport::TemporaryFolder folder;
  auto store = DriveSyncState::make(folder / "state.sqlite");
  store->upsertFile(object("kept.txt"));
  auto replacement = store->beginReplacement();
  replacement.add({object("a.txt")});
  // Taken after the first batch, so it holds a.txt as well as kept.txt: a failure undoes its own
  // batch, not the earlier ones.
  const auto before = rows(*store);
  const auto stamp = store->stamp();
  // Another connection holds the database's write lock: the batch cannot begin.
  RawDatabase other(folder / "state.sqlite");
  // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first write,
  // and the batch would go through.
  other.exec("BEGIN IMMEDIATE");
  EXPECT_THROW(replacement.add({object("b.txt")}), DriveSyncStateError);
  other.exec("ROLLBACK");
  EXPECT_EQ(rows(*store), before);
  EXPECT_EQ(store->stamp(), stamp);
  // Nothing unlisted was dropped along the way: only finishing drops.
  EXPECT_TRUE(store->itemWithPath("kept.txt"));
}

}  // namespace
