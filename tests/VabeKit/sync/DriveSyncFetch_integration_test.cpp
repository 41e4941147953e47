// Lookups, downloads and re-reads end to end over the fake Drive endpoint.
#include <gtest/gtest.h>

#include <uuid/uuid.h>

#include <algorithm>

#include "support/DriveSyncHarness.h"

using namespace VabeKit;
using namespace testsupport;

namespace {

// "fetch-" and an upper-case UUID.
bool isScratchName(const std::string& name) {
  // Past this check the name has at least six characters, so substr(6) cannot throw; a bare
  // "fetch-" leaves an empty string, which the length check refuses.
  if (!name.starts_with("fetch-")) return false;
  std::string uuid = name.substr(6);
  uuid_t parsed;
  // uuid_parse takes hex letters of either case, so lower-case ones have to be ruled out
  // separately.
  return uuid.size() == 36 && uuid_parse(uuid.c_str(), parsed) == 0 &&
         std::none_of(uuid.begin(), uuid.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Counts direct entries of whatever type. A folder that does not exist counts as empty, because
// directory_iterator would throw on it.
std::size_t filesIn(const std::filesystem::path& folder) {
  if (!std::filesystem::exists(folder)) return 0;
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// The local half of a rename: the row moves at once, the server keeps the old key.
void renameLocally(DriveSyncState& state, const std::string& id, const std::string& from, const std::string& to) {
  // The row is read before it moves, while `from` still finds it, and its etag, size, date and
  // type are carried over, since the object on the server has not changed. A row must exist at
  // `from`: the result is used without a check.
  state.beginRename({id, from, to});
  auto row = state.itemWithPath(from);
  state.moveFileFrom(from, {to, row->etag.value_or(""), row->size.value_or(0), row->modified, row->mimeType, {}}, true);
}

}  // namespace

// The object is replaced after prime, so the row still describes "old" when fetch runs, and the
// new etag, size and type can only come from the download.
TEST(DriveSyncFetch, DownloadsIntoTheScratchFolderAndRefreshesTheRow) {
  DriveSyncHarness h;
  h.drive.putObject("docs/a.txt", "old");
  h.engine->prime({});
  h.drive.putObject("docs/a.txt", "new contents", typed("text/plain"));
  // Empties the queue, so that the ids taken after the fetch are the fetch's own.
  h.state->takePending();

  auto fetched = h.engine->fetch("file:docs/a.txt", {});

  EXPECT_EQ(TemporaryFolder::read(fetched.url), "new contents");
  EXPECT_EQ(fetched.url.parent_path(), h.folder / "scratch");
  EXPECT_TRUE(isScratchName(fetched.url.filename().string())) << fetched.url;
  EXPECT_EQ(fetched.item.etag, h.drive.object("docs/a.txt")->etag);
  // "new contents" is 12 bytes long, against 3 for "old".
  EXPECT_EQ(fetched.item.size, 12);
  EXPECT_EQ(fetched.item.mimeType, "text/plain");
  EXPECT_EQ(h.state->takePending().ids, (std::unordered_set<std::string>{"file:docs/a.txt"}));

  h.engine->fetch("file:docs/a.txt", {});
  EXPECT_FALSE(h.state->hasPending()) << "an unchanged file marks nothing";
}

TEST(DriveSyncFetch, FoldersTheRootAndUnknownIdsSendNothing) {
  DriveSyncHarness h;
  h.drive.putObject("docs/a.txt", "a");
  h.engine->prime({});
  // Drops the requests prime made; without this the check for an empty list would fail whatever
  // fetch did.
  h.drive.clearRequests();
  for (auto id : {"", "dir:docs/", "file:nothing"})
    EXPECT_EQ(failureOf([&] { h.engine->fetch(id, {}); }), DriveSyncError::noSuchItem()) << id;
  EXPECT_TRUE(h.drive.requests().empty());
}

// The id stays "file:r.txt" although the row's path is now s.txt: an id keeps the path it was
// first made from, so it must not be read as the current path.
TEST(DriveSyncFetch, AFileUnderAPendingRenameComesFromItsOldPath) {
  DriveSyncHarness h;
  h.drive.putObject("r.txt", "renamed here, not there yet");
  h.engine->prime({});
  const auto etag = h.drive.object("r.txt")->etag;
  renameLocally(*h.state, "file:r.txt", "r.txt", "s.txt");

  auto fetched = h.engine->fetch("file:r.txt", {});

  EXPECT_EQ(TemporaryFolder::read(fetched.url), "renamed here, not there yet");
  EXPECT_EQ(fetched.item.path, "s.txt");
  EXPECT_EQ(fetched.item.etag, etag);
  // One request for each path. Nothing is stored at s.txt, so the contents can only have come from
  // r.txt, while the item returned keeps the new path.
  EXPECT_EQ(h.count("GET", "/docs/s.txt"), 1u);
  EXPECT_EQ(h.count("GET", "/docs/r.txt"), 1u);
}

TEST(DriveSyncFetch, AFileGoneFromBothPathsLosesItsRow) {
  DriveSyncHarness h;
  h.drive.putObject("d/r.txt", "r");
  h.engine->prime({});
  // The target lies in another folder, so e/ exists through this local rename alone and has
  // nothing on the server to keep it.
  renameLocally(*h.state, "file:d/r.txt", "d/r.txt", "e/s.txt");
  h.drive.removeObject("d/r.txt");
  h.state->takePending();
  h.drive.clearRequests();

  EXPECT_EQ(failureOf([&] { h.engine->fetch("file:d/r.txt", {}); }), DriveSyncError::noSuchItem());

  // The pattern covers both keys, so two requests means that the old path was tried as well before
  // the file was given up.
  EXPECT_EQ(h.count("GET", "/docs/*"), 2u);
  EXPECT_FALSE(h.state->itemWithId("file:d/r.txt"));
  // With its only file gone, the folder row goes too, and both ids are queued below.
  EXPECT_FALSE(h.state->itemWithPath("e/"));
  EXPECT_EQ(h.state->takePending().ids, (std::unordered_set<std::string>{"file:d/r.txt", "dir:e/"}));
  EXPECT_EQ(filesIn(h.folder / "scratch"), 0u);
}

TEST(DriveSyncFetch, AnyOtherFailureLeavesNoScratchFile) {
  DriveSyncHarness h;
  h.drive.putObject("a.txt", "a");
  h.engine->prime({});
  h.drive.addFault(FakeDriveFault::error(403, "AccessDenied", "not yours").on("GET", "/docs/a.txt"));
  EXPECT_EQ(failureOf([&] { h.engine->fetch("file:a.txt", {}); }), DriveSyncError::failed("not yours"));
  EXPECT_EQ(filesIn(h.folder / "scratch"), 0u);
  // A refusal does not prove the file gone, so the row stays, unlike after a not-found at both
  // paths.
  EXPECT_TRUE(h.state->itemWithId("file:a.txt"));

  std::stop_source cancelled;
  // The stop is requested before the call, so fetch has to notice a token that is already stopped.
  cancelled.request_stop();
  EXPECT_EQ(failureOf([&] { h.engine->fetch("file:a.txt", cancelled.get_token()); }), DriveSyncError::cancelled());
  EXPECT_EQ(filesIn(h.folder / "scratch"), 0u);
}

TEST(DriveSyncFetch, AnAnswerShortOfTheStoredVersionIsNoFileAndChangesNothing) {
  struct Case {
    const char* name;
    FakeDriveFault fault;
    std::string text;
  };
  // What arrives agrees with the length the answer announces, so the transfer looks complete by
  // itself. Only the object's 1000 bytes give it away: half is 500, and ten short is 990.
  const Case cases[] = {
      {"cut in half, with a length to match", FakeDriveFault::shortBody(),
       "the Drive's answer ended early: 500 of 1000 bytes came"},
      {"a length ten bytes short of the body", FakeDriveFault::understatedLength(10),
       "the Drive's answer ended early: 990 of 1000 bytes came"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness for each case keeps rows, queue and faults of one from reaching the next.
    DriveSyncHarness h;
    h.drive.putObject("a.bin", std::string(1000, 'x'));
    h.engine->prime({});
    h.state->takePending();
    const auto before = h.state->itemWithId("file:a.bin");
    auto fault = c.fault;
    // The fault is not cleared before the second fetch, which relies on the first GET having used
    // it up. An engine that quietly retried would therefore get the whole file and fail the next
    // check.
    h.drive.addFault(fault.on("GET", "/docs/a.bin"));

    EXPECT_EQ(failureOf([&] { h.engine->fetch("file:a.bin", {}); }), DriveSyncError::failed(c.text));
    EXPECT_EQ(h.state->itemWithId("file:a.bin"), before);
    EXPECT_FALSE(h.state->hasPending());
    EXPECT_EQ(filesIn(h.folder / "scratch"), 0u);

    // Once the Drive answers whole again, the file is taken.
    const auto fetched = h.engine->fetch("file:a.bin", {});
    EXPECT_EQ(TemporaryFolder::read(fetched.url), std::string(1000, 'x'));
  }
}

// A missing file gives an empty result, but a refusal has to throw, since an empty result would
// read as "not there". The store is never primed here, so learning the file also brings in its
// folder, and both ids are queued.
TEST(DriveSyncLookups, CurrentAndLearnTellNothingFromARefusal) {
  DriveSyncHarness h;
  h.drive.putObject("docs/a.txt", "a", typed("text/plain"));
  EXPECT_FALSE(h.engine->current("missing.txt", {}));
  EXPECT_FALSE(h.engine->learn("missing.txt", {}));
  EXPECT_FALSE(h.state->hasPending());

  auto learned = h.engine->learn("docs/a.txt", {});
  ASSERT_TRUE(learned);
  EXPECT_EQ(learned->mimeType, "text/plain");
  EXPECT_EQ(h.state->takePending().ids, (std::unordered_set<std::string>{"dir:docs/", "file:docs/a.txt"}));

  // The first "docs" in the target is the bucket, the second the folder.
  h.drive.addFault(FakeDriveFault::error(403).on("HEAD", "/docs/docs/a.txt"));
  // The client's own error comes through here, not converted to a DriveSyncError as fetch's
  // failures are.
  EXPECT_THROW(h.engine->current("docs/a.txt", {}), DriveS3Error);
}

TEST(DriveSyncReread, AFolderIsReadBackRemovalsFirst) {
  DriveSyncHarness h;
  for (auto key : {"a/x", "a/z", "a/sub/w"}) h.drive.putObject(key, "1");
  h.engine->prime({});
  h.drive.putObject("a/x", "2");
  h.drive.putObject("a/y", "1");
  h.drive.removeObject("a/z");
  h.drive.removeObject("a/sub/w");

  auto touched = h.engine->reconcile("a/", {});

  // All four kinds of outcome show: x changed, y is new, z and sub/w are gone, and a/sub/ is
  // touched because losing its last file leaves it known to this side only.
  EXPECT_EQ(touched.ids, (std::unordered_set<std::string>{"file:a/x", "file:a/y", "file:a/z", "file:a/sub/w",
                                                          "dir:a/sub/"}));
  auto sub = h.state->itemWithPath("a/sub/");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->isLocalOnly);
  EXPECT_EQ(h.state->itemWithPath("a/x")->etag, h.drive.object("a/x")->etag);
  EXPECT_FALSE(h.state->hasPending()) << "the caller queues what a re-read touched";

  h.drive.removeObject("a/x");
  h.drive.removeObject("a/y");
  h.engine->reconcile("a/", {});
  EXPECT_FALSE(h.state->itemWithPath("a/x"));
  EXPECT_TRUE(h.state->itemWithPath("a/")) << "a folder a re-read empties stays";
  // A path with neither a row nor an object is no error and touches nothing.
  EXPECT_TRUE(h.engine->reconcile("never.txt", {}).ids.empty());
}

TEST(DriveSyncReread, LearnTakenStoresTheFirstOccupant) {
  DriveSyncHarness h;
  h.drive.putObject("b/1", "1");
  h.drive.putObject("b/2", "2");

  // One object is enough to show that the folder name is taken, so b/1 is stored and b/2 is not;
  // the result is the folder itself, not the file found in it.
  auto taken = h.engine->learnTaken("b/", {});
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->path, "b/");
  EXPECT_TRUE(h.state->itemWithPath("b/1"));
  EXPECT_FALSE(h.state->itemWithPath("b/2"));
  EXPECT_FALSE(h.engine->learnTaken("c/", {}));
  EXPECT_EQ(h.engine->learnTaken("b/2", {})->path, "b/2");
}
