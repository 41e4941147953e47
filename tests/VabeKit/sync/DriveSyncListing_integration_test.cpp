// Priming and enumeration pages end to end: the engine over the fake Drive
// endpoint on 127.0.0.1 with a real state database.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "support/DriveSyncHarness.h"

using namespace VabeKit;
using namespace testsupport;
using Mode = DriveSyncAnchor::Mode;

namespace {

std::vector<std::string> pathsOf(const std::vector<DriveItem>& items) {
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.path);
  return paths;
}

// One page of up to 1000 rows holds everything these tests store. Rows come in path order, and
// folder paths end in a slash.
std::vector<std::string> storedPaths(DriveSyncState& state) { return pathsOf(state.allItemsAfter(std::nullopt, 1000)); }

FakeDriveChange accessAt(std::string path) {
  FakeDriveChange change;
  change.kind = "access";
  change.path = std::move(path);
  return change;
}

FakeDriveSettings withFeed(FakeFeedMode mode, FakeFeedShape shape = {}) {
  FakeDriveSettings settings;
  settings.feedMode = mode;
  settings.feedShape = shape;
  return settings;
}

}  // namespace

// The keys probe the edges of hiding: "tmp/" is hidden, but the file "tmp" and the folder "Tmp/"
// are not, so the match is on the exact folder name and its case. The key "docs/marker/", which
// ends in a slash, gets no row.
TEST(DriveSyncPriming, ListsANestedBucketWithoutItsHiddenAreas) {
  DriveSyncHarness h;
  for (auto key : {"a.txt", "tmp", "docs/x.txt", "docs/sub/y.txt", "docs/sub/deeper/z.txt", "Tmp/keep.txt",
                   "tmp/t.txt", ".fleet/f.txt", ".mail/m.txt", "docs/marker/"})
    h.drive.putObject(key, "contents");

  auto touched = h.engine->prime({});

  EXPECT_EQ(storedPaths(*h.state),
            (std::vector<std::string>{"Tmp/", "Tmp/keep.txt", "a.txt", "docs/", "docs/sub/", "docs/sub/deeper/",
                                      "docs/sub/deeper/z.txt", "docs/sub/y.txt", "docs/x.txt", "tmp"}));
  // Folders count as touched as well: five files and five folders make the ten rows above.
  EXPECT_EQ(touched.ids.size(), 10u);
  EXPECT_EQ(h.count("GET", "/docs", "prefix"), 2u) << "only docs/ and Tmp/ are listed in full";
  EXPECT_EQ(h.count("HEAD"), 0u);

  auto anchor = h.engine->storedAnchor();
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->mode, Mode::feed);
  EXPECT_EQ(anchor->position, h.drive.feedHead());
  // The current anchor is the stored one in encoded form, given now that the store is marked as
  // primed.
  EXPECT_EQ(h.engine->currentAnchor(), anchor->data());
  EXPECT_EQ(h.state->meta("primed"), "1");
}

TEST(DriveSyncPriming, WithoutAFeedTheAnchorCountsListingsInOneEpoch) {
  // Each of these answers means that there is no feed, and none of them may make the listing fail.
  for (auto mode : {FakeFeedMode::notFoundHtml, FakeFeedMode::badRequest, FakeFeedMode::methodNotAllowed,
                    FakeFeedMode::notImplemented, FakeFeedMode::noContentType}) {
    DriveSyncHarness h(withFeed(mode));
    h.drive.putObject("a.txt", "a");
    h.engine->prime({});
    auto first = h.engine->storedAnchor();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mode, Mode::list);
    EXPECT_EQ(first->position, 1);
    EXPECT_EQ(first->epoch.size(), 36u);

    h.engine->prime({});
    EXPECT_EQ(h.engine->storedAnchor(), (DriveSyncAnchor{first->epoch, Mode::list, 2}));

    h.drive.configure([](FakeDriveSettings& s) { s.feedMode = FakeFeedMode::available; });
    h.engine->prime({});
    // Once a feed answers, the mode changes and the position becomes the feed's head, while the
    // epoch stays.
    EXPECT_EQ(h.engine->storedAnchor(), (DriveSyncAnchor{first->epoch, Mode::feed, h.drive.feedHead()}));

    h.drive.configure([mode](FakeDriveSettings& s) { s.feedMode = mode; });
    h.engine->prime({});
    // Going back to counting continues from the stored feed position and not from the earlier
    // count, so positions in one epoch do not fall back. With a head of 5, the next listing would
    // be 6.
    EXPECT_EQ(h.engine->storedAnchor(), (DriveSyncAnchor{first->epoch, Mode::list, h.drive.feedHead() + 1}));
  }
}

TEST(DriveSyncPriming, ADamagedAnchorKeepsItsEpochAndAFullCountStartsANewOne) {
  DriveSyncHarness h(withFeed(FakeFeedMode::notFoundHtml));
  h.state->setMeta("epoch", "E");
  // "tree" is not a mode, so the three keys do not form a readable anchor. The epoch is still
  // taken over, but the 7 is dropped and counting begins at 1.
  h.state->setMeta("mode", "tree");
  h.state->setMeta("position", "7");
  h.engine->prime({});
  EXPECT_EQ(h.engine->storedAnchor(), (DriveSyncAnchor{"E", Mode::list, 1}));

  // One more listing would overflow the position, so a new epoch begins and its count restarts at
  // 1.
  h.engine->store({"E", Mode::list, INT64_MAX});
  h.engine->prime({});
  auto anchor = h.engine->storedAnchor();
  ASSERT_TRUE(anchor);
  EXPECT_NE(anchor->epoch, "E");
  EXPECT_EQ(anchor->mode, Mode::list);
  EXPECT_EQ(anchor->position, 1);
}

TEST(DriveSyncPriming, WithoutAHeadTheFeedIsWalkedToItsEnd) {
  FakeFeedShape shape;
  // The feed's answers now leave out its head, so the engine can learn the end only by reading up
  // to it.
  shape.head = false;
  DriveSyncHarness h(withFeed(FakeFeedMode::available, shape));
  for (int i = 0; i < 1500; ++i)
    h.drive.appendFeedRecord(accessAt("f" + std::to_string(i)));

  h.engine->prime({});

  EXPECT_EQ(h.engine->storedAnchor()->position, h.drive.feedHead());
  auto feedRequests = h.drive.requests({"GET", "/docs", "changes"});
  // The first request asks for one record, the second for 1000 from position 1, and the third
  // brings the remaining 499: 1 + 1000 + 499 = 1500.
  ASSERT_EQ(feedRequests.size(), 3u);
  EXPECT_EQ(feedRequests[0].queryValue("since"), "0");
  EXPECT_EQ(feedRequests[0].queryValue("max"), "1");
  EXPECT_EQ(feedRequests[1].queryValue("since"), "1");
  EXPECT_EQ(feedRequests[1].queryValue("max"), "1000");
}

TEST(DriveSyncPriming, AFeedWalkThatStandsStillListsWithoutTheFeedInsteadOfLooping) {
  FakeFeedShape shape;
  shape.head = false;
  // With the first row unreadable, the walk gets no position to go on from. Asking again from the
  // same place would never end, so a single feed request is made and the anchor falls back to list
  // mode.
  shape.unreadableRows = {1};
  DriveSyncHarness h(withFeed(FakeFeedMode::available, shape));
  h.drive.putObject("a.txt", "a");

  h.engine->prime({});
  EXPECT_EQ(h.count("GET", "/docs", "changes"), 1u);
  EXPECT_EQ(h.state->meta("primed"), "1");
  EXPECT_EQ(h.engine->storedAnchor()->mode, Mode::list);
  EXPECT_TRUE(h.state->itemWithPath("a.txt"));
}

TEST(DriveSyncPriming, RowsWrittenWhileTheListingRunsSurviveIt) {
  DriveSyncHarness h;
  h.drive.putObject("docs/keep.txt", "keep");
  h.drive.putObject("docs/old.txt", "old");
  h.engine->prime({});
  // The file is gone from the server before the next listing, which would normally drop its row.
  h.drive.removeObject("docs/old.txt");

  auto hold = std::make_shared<FakeDriveHold>();
  // The hold sits on the folder's own request, so the listing has already begun when the rows
  // below are written.
  h.drive.addFault(FakeDriveFault::holdAt(hold).on("GET", "/docs", "prefix"));
  auto listing = std::async(std::launch::async, [&] { return h.engine->prime({}); });
  ASSERT_TRUE(hold->waitForArrivals(1));
  // The server never has this file. Its row survives only because it was written after the listing
  // began.
  h.state->upsertFile({"docs/new.txt", "e1", 3, std::nullopt, std::nullopt, {}});
  // Writing the old row again makes it newer than the listing, so its absence from the pages no
  // longer counts against it.
  h.state->upsertFile({"docs/old.txt", "e2", 3, std::nullopt, std::nullopt, {}});
  hold->release();
  listing.get();

  EXPECT_EQ(storedPaths(*h.state),
            (std::vector<std::string>{"docs/", "docs/keep.txt", "docs/new.txt", "docs/old.txt"}));
}

TEST(DriveSyncPriming, PagesReachTheStoreAsTheyArriveAndOnlyTheEndDropsWhatIsGone) {
  FakeDriveSettings settings;
  // The second listing sees seven files, in pages 0-1, 2-3, 4-5 and 6. Holding the third page
  // therefore leaves "a/6.txt" unseen.
  settings.maxKeysCap = 2;
  DriveSyncHarness h(settings);
  for (auto key : {"a/1.txt", "a/2.txt", "a/3.txt", "a/4.txt", "a/5.txt", "a/9.txt"}) h.drive.putObject(key, "x");
  h.engine->prime({});
  h.drive.removeObject("a/9.txt");
  h.drive.putObject("a/0.txt", "new");
  h.drive.putObject("a/6.txt", "new");

  // Pages of two: the listing waits before its third page of the folder. The
  // first pages reach the store meanwhile, and nothing is dropped yet.
  auto hold = std::make_shared<FakeDriveHold>();
  h.drive.addFault(FakeDriveFault::holdAt(hold).on("GET", "/docs", "prefix").after(2));
  auto listing = std::async(std::launch::async, [&] { return h.engine->prime({}); });
  ASSERT_TRUE(hold->waitForArrivals(1));
  // The held request does not prove that the earlier pages are stored yet, as fetching and storing
  // may overlap, so the test polls for the first row.
  for (int i = 0; i < 60000 && !h.state->itemWithPath("a/0.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(h.state->itemWithPath("a/0.txt")) << "the first page is not stored";
  EXPECT_FALSE(h.state->itemWithPath("a/6.txt"));
  // This file is already gone from the server, but only a finished listing can tell a missing file
  // from one on a page still to come.
  EXPECT_TRUE(h.state->itemWithPath("a/9.txt"));
  hold->release();
  auto touched = listing.get();

  EXPECT_EQ(storedPaths(*h.state), (std::vector<std::string>{"a/", "a/0.txt", "a/1.txt", "a/2.txt", "a/3.txt",
                                                             "a/4.txt", "a/5.txt", "a/6.txt"}));
  // Only changes are reported: the two new files and the dropped one. Rows listed again unchanged,
  // and the folder itself, are left out.
  EXPECT_EQ(touched.ids, (std::unordered_set<std::string>{"file:a/0.txt", "file:a/6.txt", "file:a/9.txt"}));
}

TEST(DriveSyncPriming, AListingThatFailsMidwayDropsNothingAndTheNextOneFinishes) {
  DriveSyncHarness h;
  for (auto key : {"a/1.txt", "b/1.txt", "c/1.txt"}) h.drive.putObject(key, "x");
  h.engine->prime({});
  const auto anchor = h.engine->currentAnchor();
  h.drive.removeObject("a/1.txt");
  h.drive.putObject("a/2.txt", "new");

  // The first folder request passes and the next three are refused, so the listing breaks off with
  // part of the bucket seen.
  h.drive.addFault(FakeDriveFault::error(500, "InternalError", "down").on("GET", "/docs", "prefix").after(1).repeat(3));
  EXPECT_THROW(h.engine->prime({}), DriveSyncError);
  // What was listed before the failure may be in; nothing is dropped.
  for (auto path : {"a/1.txt", "b/1.txt", "c/1.txt"}) EXPECT_TRUE(h.state->itemWithPath(path)) << path;
  // The anchor moves only when a listing completes. Had it moved here, it would vouch for a store
  // that still lacks part of the changes.
  EXPECT_EQ(h.engine->currentAnchor(), anchor);

  h.drive.clearFaults();
  h.engine->prime({});
  // Now the listing reaches its end, so "a/1.txt" is dropped at last.
  EXPECT_EQ(storedPaths(*h.state), (std::vector<std::string>{"a/", "a/2.txt", "b/", "b/1.txt", "c/", "c/1.txt"}));
}

TEST(DriveSyncPriming, ConcurrentCallersJoinOneListingThatNoWaiterCancels) {
  DriveSyncHarness h;
  h.drive.putObject("docs/a.txt", "a");
  auto hold = std::make_shared<FakeDriveHold>();
  // Holding the request for the top level stops the listing at its start, which leaves time for
  // the other callers to join.
  h.drive.addFault(FakeDriveFault::holdAt(hold).on("GET", "/docs", "delimiter"));

  std::stop_source first, second;
  auto primeA = std::async(std::launch::async, [&] { return h.engine->prime(first.get_token()); });
  ASSERT_TRUE(hold->waitForArrivals(1));
  auto primeB = std::async(std::launch::async, [&] { return h.engine->prime(second.get_token()); });
  auto page = std::async(std::launch::async, [&] { return h.engine->workingSetAfter(std::nullopt, 10, {}); });
  auto folder = std::async(std::launch::async, [&] { return h.engine->childrenOf("", std::nullopt, 10, {}); });
  // All four callers have to be inside before the release. One that came later would find a primed
  // store and prove nothing about joining.
  for (int i = 0; i < 10000 && h.engine->primeGate().waitingCallers() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(h.engine->primeGate().waitingCallers(), 4);
  // Both callers with a token give up while the two page reads still wait. The listing goes on,
  // and even the cancelled callers receive its full result below.
  first.request_stop();
  second.request_stop();
  hold->release();

  auto touched = primeA.get();
  EXPECT_EQ(touched.ids, (std::unordered_set<std::string>{"dir:docs/", "file:docs/a.txt"}));
  EXPECT_EQ(primeB.get(), touched);
  EXPECT_EQ(pathsOf(page.get().items), (std::vector<std::string>{"docs/", "docs/a.txt"}));
  // A folder page holds direct children only, so "docs/a.txt" is missing here though the working
  // set has it.
  EXPECT_EQ(pathsOf(folder.get().items), (std::vector<std::string>{"docs/"}));
  EXPECT_EQ(h.count("GET", "/docs", "delimiter"), 1u);
  EXPECT_EQ(h.state->meta("primed"), "1");
}

TEST(DriveSyncPages, WorkingSetPagesByPathAndListsOnlyForTheFirstPage) {
  DriveSyncHarness h;
  for (auto key : {"a.txt", "b/1.txt", "b/2.txt", "c.txt"}) h.drive.putObject(key, "x");

  // No cursor means a first page, which lists the Drive before it reads the store.
  auto first = h.engine->workingSetAfter(std::nullopt, 3, {});
  EXPECT_EQ(pathsOf(first.items), (std::vector<std::string>{"a.txt", "b/", "b/1.txt"}));
  // The cursor is the path of the last row given, and the next page starts just after it.
  ASSERT_EQ(first.next, "b/1.txt");
  auto requestsAfterFirst = h.drive.requests().size();

  auto second = h.engine->workingSetAfter(first.next, 3, {});
  EXPECT_EQ(pathsOf(second.items), (std::vector<std::string>{"b/2.txt", "c.txt"}));
  // Two rows came where three were allowed, so there is no further page and no cursor.
  EXPECT_FALSE(second.next);
  EXPECT_EQ(h.drive.requests().size(), requestsAfterFirst) << "a cursor page is read from the store alone";

  // A limit of zero or less gives an empty page without a cursor, not an error.
  EXPECT_EQ(h.engine->workingSetAfter(first.next, 0, {}), DriveSync::Page{});
  EXPECT_EQ(h.engine->workingSetAfter(first.next, -1, {}), DriveSync::Page{});
}

TEST(DriveSyncPages, FolderPagesByNameAndPrimesAnUnlistedStoreFirst) {
  DriveSyncHarness h;
  for (auto key : {"d/a.txt", "d/b.txt", "d/c/x.txt", "top.txt"}) h.drive.putObject(key, "x");

  auto first = h.engine->childrenOf("dir:d/", std::nullopt, 3, {});
  EXPECT_EQ(pathsOf(first.items), (std::vector<std::string>{"d/a.txt", "d/b.txt", "d/c/"}));
  // The cursor in a folder is the child's bare name, without the parent's path or the closing
  // slash. A full page gives one even when nothing follows, so the next page may be empty, as it
  // is here.
  ASSERT_EQ(first.next, "c");
  auto second = h.engine->childrenOf("dir:d/", first.next, 3, {});
  EXPECT_TRUE(second.items.empty());
  EXPECT_FALSE(second.next);
  EXPECT_EQ(pathsOf(h.engine->childrenOf("", std::nullopt, 500, {}).items),
            (std::vector<std::string>{"d/", "top.txt"}));
  EXPECT_EQ(h.count("GET", "/docs", "delimiter"), 1u) << "a primed store is not listed again";

  // An id that names a file and one that names an unknown folder fail alike: neither is a folder
  // whose children could be given.
  for (auto id : {"file:top.txt", "dir:nowhere/"}) {
    try {
      h.engine->childrenOf(id, std::nullopt, 10, {});
      ADD_FAILURE() << id;
    } catch (const DriveSyncError& error) {
      // Catching the error by hand allows its whole value to be compared, where EXPECT_THROW would
      // check only the type.
      EXPECT_EQ(error, DriveSyncError::noSuchItem()) << id;
    }
  }
}
