// Listings that run while a folder moves, in this process or another one on
// the same database file: a listing never brings back the folder's old rows,
// nor drops the rows the move put at its new place.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "VabeKit/model/DriveSyncStateTesting.h"
#include "platform/posix/ProcessIdentity.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace statetesting;

namespace {

TEST(DriveSyncStateSharedListings, ALaterListingEndingFirstKeepsAnEarlierListingFromOldPlaces) {
  testsupport::TemporaryFolder folder;
  auto slow = DriveSyncState::make(folder / "state.sqlite");
  auto mover = DriveSyncState::make(folder / "state.sqlite");
  auto quick = DriveSyncState::make(folder / "state.sqlite");
  slow->upsertFile(object("m/a.txt"));

  // The slow listing begins and reads m/ before the folder moves.
  auto slowListing = slow->beginReplacement();
  mover->moveSubtreeFrom("m/", "n/", false);
  // Another process lists the Drive as it now is, start to end.
  auto quickListing = quick->beginReplacement();
  quickListing.add({object("n/a.txt")});
  quickListing.finish();
  // The slow listing's page of m/ arrives, then the rest.
  slowListing.add({object("m/a.txt")});
  slowListing.finish();

  std::vector<std::string> paths;
  for (const auto& item : slow->allItemsAfter(std::nullopt, 100))
    if (!item.isFolder) paths.push_back(item.path);
  EXPECT_EQ(paths, std::vector<std::string>{"n/a.txt"});
}

TEST(DriveSyncStateSharedListings, AListingThatSawNeitherPlaceOfAMovingFolderKeepsItsNewRows) {
  // The listing read the top of the Drive before the move (no "n/") and "m/"
  // after it (empty): the rows the move put at "n/" stay for the mover.
  testsupport::TemporaryFolder folder;
  auto lister = DriveSyncState::make(folder / "state.sqlite");
  auto mover = DriveSyncState::make(folder / "state.sqlite");
  lister->upsertFile(object("m/a.txt"));
  lister->upsertFile(object("other.txt"));
  const DriveSyncState::PendingRename rename{"m-id", "m/", "n/"};
  mover->beginRename(rename);
  mover->moveSubtreeFrom("m/", "n/", true);

  auto listing = lister->beginReplacement();
  listing.add({object("other.txt")});
  listing.finish();

  std::vector<std::string> paths;
  for (const auto& item : lister->allItemsAfter(std::nullopt, 100))
    if (!item.isFolder) paths.push_back(item.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"n/a.txt", "other.txt"}));
}

TEST(DriveSyncStateSharedListings, OnlyAListingOfAProcessStillRunningKeepsVacatedPaths) {
  const struct {
    const char* name;
    std::string owner;
    std::vector<std::string> vacatedAfter;
    std::size_t listingsAfter;
  } cases[] = {
      {"running", platform::currentProcessIdentity(), {"m/", "m/a.txt"}, 1},
      {"ended", "2147483646:1", {}, 0},
  };
  for (const auto& c : cases) {
    testsupport::TemporaryFolder folder;
    auto store = DriveSyncState::make(folder / "state.sqlite");
    store->upsertFile(object("m/a.txt"));
    RawDatabase raw(folder / "state.sqlite");
    // A listing of that process began before the move and has not ended.
    raw.exec("INSERT INTO listings(owner, started) VALUES('" + c.owner + "', " + std::to_string(store->stamp()) + ")");
    store->moveSubtreeFrom("m/", "n/", false);
    store->replaceAllWith({object("n/a.txt")}, store->stamp());
    EXPECT_EQ(raw.column("SELECT path FROM vacated ORDER BY path"), c.vacatedAfter) << c.name;
    EXPECT_EQ(raw.column("SELECT owner FROM listings").size(), c.listingsAfter) << c.name;
  }
}

TEST(DriveSyncStateSharedListings, AListingIsKnownFromItsStartUntilItEndsHoweverItEnds) {
  using Replacement = DriveSyncState::Replacement;
  const struct {
    const char* name;
    std::function<void(DriveSyncState&, Replacement&)> end;  // before the listing is dropped
  } cases[] = {
      {"finished", [](DriveSyncState&, Replacement& listing) { listing.finish(); }},
      {"dropped before its first batch", [](DriveSyncState&, Replacement&) {}},
      {"dropped after a batch", [](DriveSyncState&, Replacement& listing) { listing.add({object("a.txt")}); }},
      {"dropped after a batch that failed",
       [](DriveSyncState& store, Replacement& listing) {
         store.setMeta("stamp", std::to_string(std::numeric_limits<std::int64_t>::max()));
         EXPECT_THROW(listing.add({object("b.txt")}), DriveSyncStateError);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TemporaryFolder folder;
    auto store = DriveSyncState::make(folder / "state.sqlite");
    store->upsertFile(object("m/a.txt"));
    RawDatabase raw(folder / "state.sqlite");
    {
      auto listing = store->beginReplacement();
      // Registered with the stamp it began at, which is the store's stamp then.
      EXPECT_EQ(listing.startedAt(), 2);
      EXPECT_EQ(raw.column("SELECT started FROM listings"), std::vector<std::string>{"2"});
      c.end(*store, listing);
    }
    EXPECT_TRUE(raw.column("SELECT id FROM listings").empty());
  }
}

}  // namespace
