// A listing takes a while; what changes here while it runs must not be undone
// by it: rows deleted, renamed or moved meanwhile, and renames whose server
// side ends meanwhile, keep their new state. Each case holds the listing after
// it has seen the item's old place, changes the item, then lets it finish.
#include <gtest/gtest.h>

#include <future>

#include "support/DriveSyncHarness.h"

using namespace VabeKit;
using namespace testsupport;

namespace {

using Change = DriveSync::Change;

std::vector<std::string> storedPaths(DriveSyncState& state) {
  std::vector<std::string> paths;
  for (const auto& item : state.allItemsAfter(std::nullopt, 1000)) paths.push_back(item.path);
  return paths;
}

class ListingRaces : public ::testing::Test {
 protected:
  ListingRaces() {
    h.drive.putObject("a/x.txt", "x");
    h.drive.putObject("b/y.txt", "y");
    h.engine->prime({});
  }

  // Runs `change` while a listing waits before its second folder, after it
  // listed "a/"; gives once the listing has ended.
  void duringAListing(const std::function<void()>& change) {
    auto hold = std::make_shared<FakeDriveHold>();
    h.drive.addFault(FakeDriveFault::holdAt(hold).on("GET", "/docs", "prefix").after(1));
    auto listing = std::async(std::launch::async, [&] { return h.engine->prime({}); });
    ASSERT_TRUE(hold->waitForArrivals(1));
    change();
    hold->release();
    listing.get();
  }

  DriveSyncHarness h;
};

TEST_F(ListingRaces, AFileDeletedMeanwhileStaysDeleted) {
  duringAListing([&] { h.engine->deleteItem("file:a/x.txt", std::nullopt, false, {}); });
  EXPECT_EQ(storedPaths(*h.state), (std::vector<std::string>{"a/", "b/", "b/y.txt"}));
  EXPECT_FALSE(h.drive.object("a/x.txt"));
}

TEST_F(ListingRaces, AFileRenamedMeanwhileIsNotDoubled) {
  duringAListing([&] { h.engine->modify("file:a/x.txt", std::nullopt, Change{.name = "z.txt"}, {}, {}); });
  EXPECT_EQ(storedPaths(*h.state), (std::vector<std::string>{"a/", "a/z.txt", "b/", "b/y.txt"}));
  EXPECT_EQ(h.state->itemWithPath("a/z.txt")->id, "file:a/x.txt");
}

TEST_F(ListingRaces, AFolderMovedMeanwhileIsNotDoubled) {
  duringAListing([&] { h.engine->modify("dir:a/", std::nullopt, Change{.parentId = "dir:b/"}, {}, {}); });
  EXPECT_EQ(storedPaths(*h.state), (std::vector<std::string>{"b/", "b/a/", "b/a/x.txt", "b/y.txt"}));
  EXPECT_EQ(h.state->itemWithPath("b/a/x.txt")->id, "file:a/x.txt");
}

TEST_F(ListingRaces, ARenameWhoseServerMoveEndsMeanwhileIsNotDoubled) {
  // The rename is in flight before the listing starts: its rows already sit at
  // the new place, and the server still holds the old key, which the listing sees.
  auto move = std::make_shared<FakeDriveHold>();
  h.drive.addFault(FakeDriveFault::holdAt(move).on("POST", "/docs", "move"));
  auto rename = std::async(std::launch::async, [&] {
    return h.engine->modify("file:a/x.txt", std::nullopt, Change{.name = "z.txt"}, {}, {});
  });
  ASSERT_TRUE(move->waitForArrivals(1));

  // Before the listing reaches its second folder, the server move goes
  // through and the rename ends.
  h.drive.addFault(FakeDriveFault::before([&] {
                     move->release();
                     rename.wait();
                   }).on("GET", "/docs", "prefix").after(1));
  h.engine->prime({});
  EXPECT_EQ(rename.get().item.path, "a/z.txt");

  EXPECT_EQ(storedPaths(*h.state), (std::vector<std::string>{"a/", "a/z.txt", "b/", "b/y.txt"}));
  EXPECT_EQ(h.state->itemWithPath("a/z.txt")->id, "file:a/x.txt");
  EXPECT_TRUE(h.state->pendingRenames().empty());
}

TEST_F(ListingRaces, ALaterListingSeesAPathDeletedBeforeItBegan) {
  // A deleted path is only newer than listings that began before the deletion.
  h.engine->deleteItem("file:a/x.txt", std::nullopt, false, {});
  h.drive.putObject("a/x.txt", "again, from elsewhere");
  h.engine->prime({});
  EXPECT_EQ(storedPaths(*h.state), (std::vector<std::string>{"a/", "a/x.txt", "b/", "b/y.txt"}));
}

}  // namespace
