// Change batches end to end: feed pages applied to a real state database,
// list mode, expired anchors, and feed pages that stand still.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "support/DriveSyncHarness.h"

using namespace VabeKit;
using namespace testsupport;
using Mode = DriveSyncAnchor::Mode;

namespace {

// Keeps the batch's order, so the comparisons below check the sorting as well as the content.
std::vector<std::string> idsOf(const std::vector<DriveItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

// An access record names a path without saying that its content changed.
FakeDriveChange accessAt(std::string path) {
  FakeDriveChange change;
  change.kind = "access";
  change.path = std::move(path);
  return change;
}

// Uses EXPECT because ASSERT cannot return from a function with a result; without an anchor the
// test goes on with empty data.
Data anchorOf(DriveSync& engine) {
  auto anchor = engine.currentAnchor();
  EXPECT_TRUE(anchor);
  return anchor.value_or(Data{});
}

}  // namespace

TEST(DriveSyncChanges, AFeedPageIsAppliedAndReported) {
  DriveSyncHarness h;
  for (auto key : {"a.txt", "docs/x.txt", "docs/y.txt", "old/m.txt"}) h.drive.putObject(key, "x");
  // Priming stores the bucket as it is now. Changes made after the anchor is taken have to arrive
  // through the feed.
  h.engine->prime({});
  auto anchor = anchorOf(*h.engine);
  // No stored item has this id, so the batch must report it as deleted. That is how ids marked
  // outside the feed reach the system.
  h.state->markPending({{"file:gone-before"}});

  h.drive.putObject("docs/new.txt", "new", typed("text/plain"));
  h.drive.putObject("a.txt", "changed");
  h.drive.removeObject("docs/x.txt");
  h.drive.expireObject("docs/y.txt");
  // A move keeps the item's id: it stays "file:old/m.txt" while its path becomes moved/m.txt. The
  // folders do change, so dir:moved/ appears and dir:old/ goes away.
  ASSERT_TRUE(h.makeClient().moveFrom("old/m.txt", "moved/m.txt", {}));
  // Keys under tmp/ are left out of the sync, so neither the file nor its folder may show up in
  // the batch.
  h.drive.putObject("tmp/hidden.txt", "x");

  auto batch = h.engine->changesFrom(anchor, {});

  EXPECT_EQ(idsOf(batch.updated),
            (std::vector<std::string>{"dir:moved/", "file:a.txt", "file:docs/new.txt", "file:old/m.txt"}));
  EXPECT_EQ(batch.deleted,
            (std::vector<std::string>{"dir:old/", "file:docs/x.txt", "file:docs/y.txt", "file:gone-before"}));
  auto moved = h.engine->item("file:old/m.txt");
  EXPECT_EQ(moved.path, "moved/m.txt");
  EXPECT_EQ(h.engine->item("file:docs/new.txt").mimeType, "text/plain");
  EXPECT_EQ(h.engine->item("file:a.txt").etag, h.drive.object("a.txt")->etag);
  // The epoch stays the same and the position moves to the last feed record, including the one for
  // the hidden file.
  EXPECT_EQ(DriveSyncAnchor::make(batch.anchor), (DriveSyncAnchor{DriveSyncAnchor::make(anchor)->epoch, Mode::feed,
                                                                  h.drive.feedHead()}));
  EXPECT_FALSE(batch.moreComing);
  EXPECT_EQ(h.count("HEAD"), 0u) << "changes that carry etag and size need no lookup";
  // A successful batch uses up the pending ids, so they are not reported twice.
  EXPECT_FALSE(h.state->hasPending());
}

// The system hears of what it was shown: an item made and deleted again
// between two requests was never in a batch, so no batch reports it deleted.
TEST(DriveSyncChanges, AnItemMadeAndDeletedBetweenTwoRequestsIsNotReported) {
  struct Case {
    const char* name;
    std::function<void(DriveSyncHarness&)> meanwhile;
    std::vector<std::string> updated, deleted;
  };
  const Case cases[] = {
      {"put and deleted, with its folder",
       [](DriveSyncHarness& h) {
         h.drive.putObject("ghost/g.txt", "g");
         h.drive.removeObject("ghost/g.txt");
       },
       {}, {}},
      {"put, moved and deleted",
       [](DriveSyncHarness& h) {
         h.drive.putObject("n.txt", "n");
         // ASSERT leaves just this lambda, not the test; the checks after it still run.
         ASSERT_TRUE(h.makeClient().moveFrom("n.txt", "m.txt", {}));
         h.drive.removeObject("m.txt");
       },
       {}, {}},
      {"put beside a stored file and deleted",
       [](DriveSyncHarness& h) {
         // The folder keep/ is already stored and still holds a.txt, so it is neither updated nor
         // deleted.
         h.drive.putObject("keep/g.txt", "g");
         h.drive.removeObject("keep/g.txt");
       },
       {}, {}},
      {"a stored file deleted, put again and deleted",
       [](DriveSyncHarness& h) {
         // This file was stored before the anchor, so its three changes add up to one deletion.
         h.drive.removeObject("known.txt");
         h.drive.putObject("known.txt", "again");
         h.drive.removeObject("known.txt");
       },
       {}, {"file:known.txt"}},
      {"put and deleted beside a file that stays",
       [](DriveSyncHarness& h) {
         h.drive.putObject("new/stays.txt", "s");
         // The folder new/ survives through stays.txt, so gone.txt disappears without a trace
         // while the folder is reported as new.
         h.drive.putObject("new/gone.txt", "g");
         h.drive.removeObject("new/gone.txt");
       },
       {"dir:new/", "file:new/stays.txt"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness per case keeps the stored items and feed positions of one case out of the
    // next.
    DriveSyncHarness h;
    h.drive.putObject("known.txt", "k");
    h.drive.putObject("keep/a.txt", "a");
    h.engine->prime({});
    const auto anchor = anchorOf(*h.engine);
    c.meanwhile(h);

    const auto batch = h.engine->changesFrom(anchor, {});
    EXPECT_EQ(idsOf(batch.updated), c.updated);
    EXPECT_EQ(batch.deleted, c.deleted);
  }
}

TEST(DriveSyncChanges, ChangesWithoutAnObjectAreLookedUpOncePerPath) {
  DriveSyncHarness h;
  h.drive.putObject("a.txt", "1");
  h.engine->prime({});
  auto anchor = anchorOf(*h.engine);
  // Feed records now come without etag and size, so the engine has to ask the drive about the path
  // itself.
  h.drive.configure([](FakeDriveSettings& s) { s.feedShape.objectFields = false; });

  h.drive.putObject("a.txt", "2");
  h.drive.appendFeedRecord(accessAt("a.txt"));
  h.drive.putObject("a.txt", "3");
  h.drive.putObject("b.txt", "b");
  h.drive.removeObject("b.txt");

  auto batch = h.engine->changesFrom(anchor, {});

  // Five records touch two paths, and a lookup shows the object as it is now, so one per path is
  // enough. The lookup of b.txt finds nothing, and the file is never stored.
  EXPECT_EQ(h.count("HEAD"), 2u);
  EXPECT_EQ(idsOf(batch.updated), (std::vector<std::string>{"file:a.txt"}));
  EXPECT_EQ(h.engine->item("file:a.txt").etag, h.drive.object("a.txt")->etag);
  EXPECT_FALSE(h.state->itemWithPath("b.txt"));
}

TEST(DriveSyncChanges, ACutPageIsAppliedUpToItsCutAndAPageThatStandsStillRelists) {
  DriveSyncHarness h;
  h.engine->prime({});
  auto anchor = anchorOf(*h.engine);
  const auto epoch = DriveSyncAnchor::make(anchor)->epoch;
  const auto head = h.drive.feedHead();
  h.drive.putObject("c1.txt", "1");
  h.drive.putObject("c2.txt", "2");
  h.drive.putObject("c3.txt", "3");
  // The three puts take rows head+1 to head+3, and the middle one cannot be read.
  h.drive.configure([&](FakeDriveSettings& s) { s.feedShape.unreadableRows = {head + 2}; });

  auto batch = h.engine->changesFrom(anchor, {});
  EXPECT_EQ(idsOf(batch.updated), (std::vector<std::string>{"file:c1.txt"}));
  EXPECT_TRUE(batch.moreComing);
  // The anchor stops at the last row that was applied, head+1. Moving further would skip c2.txt
  // without notice.
  EXPECT_EQ(DriveSyncAnchor::make(batch.anchor)->position, head + 1);

  // The next page stands still: the bucket is listed past the unreadable row,
  // and the system starts over from the listing's anchor.
  h.state->markPending({{"file:c1.txt"}});
  // Relisting must add to the pending ids, not replace them: c1.txt was marked just before and has
  // to come out beside the two files the listing finds.
  EXPECT_EQ(failureOf([&] { h.engine->changesFrom(batch.anchor, {}); }), DriveSyncError::anchorExpired());
  // The stored position is now head+3, beyond the bad row, so later requests do not get stuck on
  // it again.
  EXPECT_EQ(DriveSyncAnchor::make(anchorOf(*h.engine)), (DriveSyncAnchor{epoch, Mode::feed, h.drive.feedHead()}));
  EXPECT_TRUE(h.state->itemWithPath("c3.txt"));
  // Taking the ids also clears them, which is why the next batch reports c4.txt alone.
  EXPECT_EQ(h.state->takePending().ids, (std::unordered_set<std::string>{"file:c1.txt", "file:c2.txt", "file:c3.txt"}));

  h.drive.putObject("c4.txt", "4");
  batch = h.engine->changesFrom(anchorOf(*h.engine), {});
  EXPECT_EQ(idsOf(batch.updated), (std::vector<std::string>{"file:c4.txt"}));
}

TEST(DriveSyncChanges, AResetFeedRelistsAndExpiresTheAnchor) {
  DriveSyncHarness h;
  for (auto key : {"a.txt", "b.txt", "c.txt"}) h.drive.putObject(key, "x");
  h.engine->prime({});
  auto anchor = anchorOf(*h.engine);
  const auto epoch = DriveSyncAnchor::make(anchor)->epoch;

  // The service lost its feed: it counts from 1 again, below the stored position.
  h.drive.resetFeed();
  // These two changes are rows 1 and 2 of the new feed. The stored position came from three puts
  // and so lies above the new head, which gives the reset away.
  h.drive.putObject("new.txt", "n");
  h.drive.removeObject("a.txt");
  EXPECT_EQ(failureOf([&] { h.engine->changesFrom(anchor, {}); }), DriveSyncError::anchorExpired());
  EXPECT_TRUE(h.state->itemWithPath("new.txt"));
  EXPECT_FALSE(h.state->itemWithPath("a.txt"));
  // The epoch is kept although the feed began again; the stored position drops to the new head.
  EXPECT_EQ(DriveSyncAnchor::make(anchorOf(*h.engine)), (DriveSyncAnchor{epoch, Mode::feed, 2}));

  // The next batch follows the new feed, and still reports what the listing changed.
  h.drive.putObject("later.txt", "l");
  // Rows 1 and 2 lie behind the new anchor and are not read again. The changes to new.txt and
  // a.txt come from the pending ids the relisting left.
  auto batch = h.engine->changesFrom(anchorOf(*h.engine), {});
  EXPECT_EQ(idsOf(batch.updated), (std::vector<std::string>{"file:later.txt", "file:new.txt"}));
  EXPECT_EQ(batch.deleted, (std::vector<std::string>{"file:a.txt"}));
}

TEST(DriveSyncChanges, ListModeAndAnUnavailableFeedRelist) {
  FakeDriveSettings settings;
  settings.feedMode = FakeFeedMode::notFoundHtml;
  DriveSyncHarness h(settings);
  h.drive.putObject("a.txt", "a");
  h.engine->prime({});
  auto anchor = anchorOf(*h.engine);
  const auto epoch = DriveSyncAnchor::make(anchor)->epoch;

  h.drive.putObject("new.txt", "n");
  h.drive.removeObject("a.txt");
  // Without a feed the request lists the bucket and compares it with the stored items. The result
  // goes straight into the batch, so here the anchor does not expire.
  auto batch = h.engine->changesFrom(anchor, {});
  EXPECT_EQ(idsOf(batch.updated), (std::vector<std::string>{"file:new.txt"}));
  EXPECT_EQ(batch.deleted, (std::vector<std::string>{"file:a.txt"}));
  EXPECT_EQ(DriveSyncAnchor::make(batch.anchor), (DriveSyncAnchor{epoch, Mode::list, 2}));
  EXPECT_FALSE(batch.moreComing);

  // A feed anchor whose feed went away relists from the stored position.
  h.drive.configure([](FakeDriveSettings& s) { s.feedMode = FakeFeedMode::available; });
  h.engine->prime({});
  auto feedAnchor = anchorOf(*h.engine);
  h.drive.configure([](FakeDriveSettings& s) { s.feedMode = FakeFeedMode::methodNotAllowed; });
  batch = h.engine->changesFrom(feedAnchor, {});
  // The epoch survives both changes of mode. Falling back to listing puts the position one past
  // the feed position instead of starting a new count.
  EXPECT_EQ(DriveSyncAnchor::make(batch.anchor), (DriveSyncAnchor{epoch, Mode::list, h.drive.feedHead() + 1}));
}

TEST(DriveSyncChanges, ARelistJoiningAWorkingSetListingExpiresTheAnchorAndKeepsThePendingIds) {
  // A working-set listing keeps no ids, so a bucket of any size lists in flat
  // memory; a change request that joins one cannot say what changed.
  FakeDriveSettings settings;
  settings.feedMode = FakeFeedMode::notFoundHtml;
  DriveSyncHarness h(settings);
  h.drive.putObject("a.txt", "a");
  h.engine->prime({});
  const auto anchor = anchorOf(*h.engine);
  h.state->markPending({{"file:a.txt"}});
  h.drive.putObject("new.txt", "n");

  auto hold = std::make_shared<FakeDriveHold>();
  // Stops the listing at the drive, so the change request arrives while it is still running.
  h.drive.addFault(FakeDriveFault::holdAt(hold).on("GET", "/docs", "delimiter"));
  auto page = std::async(std::launch::async, [&] { return h.engine->workingSetAfter(std::nullopt, 10, {}); });
  // Waiting here makes sure that the working-set call started the listing and the change request
  // is the one that joins.
  ASSERT_TRUE(hold->waitForArrivals(1));
  auto changes = std::async(std::launch::async, [&] { return h.engine->changesFrom(anchor, {}); });
  // Polls for about ten seconds at least before giving up. Releasing the hold before both callers
  // wait could let the listing end first, and the change request would then start its own.
  for (int i = 0; i < 10000 && h.engine->primeGate().waitingCallers() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(h.engine->primeGate().waitingCallers(), 2);
  hold->release();

  EXPECT_EQ(idsOf(page.get().items), (std::vector<std::string>{"file:a.txt", "file:new.txt"}));
  EXPECT_EQ(failureOf([&] { changes.get(); }), DriveSyncError::anchorExpired());
  // One of the two is the listing made by prime(); the other is shared by both callers.
  EXPECT_EQ(h.count("GET", "/docs", "delimiter"), 2u) << "one listing for both";
  // The new file is not among the pending ids, since the shared listing did not record it. What
  // was marked before must still be there.
  EXPECT_EQ(h.state->takePending().ids, (std::unordered_set<std::string>{"file:a.txt"}));
}

TEST(DriveSyncChanges, AnExpiredAnchorLeavesThePendingIdsAlone) {
  DriveSyncHarness h;
  h.drive.putObject("a.txt", "a");
  // Well-formed, but nothing has been primed yet, so no stored anchor can match it.
  auto unprimedAnchor = DriveSyncAnchor{"E", Mode::feed, 1}.data();
  h.state->markPending({{"file:a.txt"}});
  EXPECT_EQ(failureOf([&] { h.engine->changesFrom(unprimedAnchor, {}); }), DriveSyncError::anchorExpired());

  h.engine->prime({});
  auto stored = *h.engine->storedAnchor();
  // Apart from the first, these differ from the stored anchor in a single field. The match must be
  // exact: even a position one lower expires.
  const std::pair<const char*, Data> cases[] = {
      {"not JSON", dataFromString("after:a.txt")},
      {"another epoch", DriveSyncAnchor{"other", stored.mode, stored.position}.data()},
      {"another position", DriveSyncAnchor{stored.epoch, stored.mode, stored.position - 1}.data()},
      {"another mode", DriveSyncAnchor{stored.epoch, Mode::list, stored.position}.data()},
  };
  for (const auto& [name, bytes] : cases) {
    const Data& anchor = bytes;  // clang 14 cannot capture a structured binding
    EXPECT_EQ(failureOf([&] { h.engine->changesFrom(anchor, {}); }), DriveSyncError::anchorExpired()) << name;
  }

  // Without the primed mark even the stored anchor itself is refused.
  h.state->setMeta("primed", std::nullopt);
  EXPECT_EQ(failureOf([&] { h.engine->changesFrom(stored.data(), {}); }), DriveSyncError::anchorExpired());
  // Six requests have failed by now, and the id marked at the start is still waiting for a batch
  // that succeeds.
  EXPECT_EQ(h.state->takePending().ids, (std::unordered_set<std::string>{"file:a.txt"}));
}

TEST(DriveSyncChanges, AFailedLookupKeepsTheAnchorAndPutsThePendingIdsBack) {
  DriveSyncHarness h;
  h.engine->prime({});
  auto anchor = anchorOf(*h.engine);
  // Dropping the object fields forces a HEAD for a.txt, which the fault below answers with 403.
  h.drive.configure([](FakeDriveSettings& s) { s.feedShape.objectFields = false; });
  h.drive.putObject("a.txt", "a");
  h.drive.addFault(FakeDriveFault::error(403, "AccessDenied", "no entry").on("HEAD", "/docs/a.txt"));
  h.state->markPending({{"file:p"}});

  EXPECT_EQ(failureOf([&] { h.engine->changesFrom(anchor, {}); }), DriveSyncError::failed("access denied"))
      << "a HEAD answer has no body to carry the message";
  // Nothing of the page may be kept: the anchor stays, a.txt is not stored, and the pending id
  // returns. The same request can then be repeated without losing a change.
  EXPECT_EQ(h.engine->currentAnchor(), anchor);
  EXPECT_FALSE(h.state->itemWithPath("a.txt"));
  EXPECT_EQ(h.state->takePending().ids, (std::unordered_set<std::string>{"file:p"}));
}

TEST(DriveSyncChanges, AJustEndedRenameTurnsChangesAtItsOldPathIntoLookups) {
  DriveSyncHarness h;
  h.drive.putObject("r.txt", "r");
  h.engine->prime({});
  // The rename is recorded in the state database alone; the object itself stays at r.txt, so both
  // rounds find it there.
  h.state->beginRename({"file:r.txt", "r.txt", "s.txt"});
  const double ended = h.now();
  h.state->endRename("file:r.txt", platform::dateFromSeconds(ended));

  struct Case {
    double secondsLater;
    std::size_t heads;
  };
  // Ten minutes after the rename ended, a record at the old path may still stem from it, so the
  // drive is asked. After 3601 seconds the record's own fields are used and no HEAD is sent.
  for (auto [secondsLater, heads] : {Case{600, 1}, Case{3601, 0}}) {
    h.setNow(ended + secondsLater);
    // Taken anew in each round, because the batch before it moved the stored anchor.
    auto anchor = anchorOf(*h.engine);
    // Clears the log so that the count covers this round's requests alone.
    h.drive.clearRequests();
    // The text differs between rounds, so the etag changes and the last check shows that the new
    // one was stored.
    h.drive.putObject("r.txt", "again " + std::to_string(secondsLater));
    h.engine->changesFrom(anchor, {});
    EXPECT_EQ(h.count("HEAD", "/docs/r.txt"), heads) << secondsLater;
    EXPECT_EQ(h.engine->item("file:r.txt").etag, h.drive.object("r.txt")->etag) << secondsLater;
  }
}
