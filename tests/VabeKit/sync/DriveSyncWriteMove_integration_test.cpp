// Renames and moves: the service move, copy-then-delete where the endpoint
// lacks it, folder copies within the limit, and an interrupted folder copy
// finished by a new engine over the same database.
#include <future>
#include <mutex>

#include "DriveSyncWriteFixture.h"

namespace VabeKit::writetest {
namespace {

using Kind = DriveSyncError::Kind;
using Change = DriveSync::Change;

FakeDriveSettings withoutServiceMove(testsupport::FakeMoveMode mode = testsupport::FakeMoveMode::methodNotAllowed) {
  FakeDriveSettings settings;
  settings.moveMode = mode;
  return settings;
}

class DriveSyncServiceMove : public WriteFixture {};

TEST_F(DriveSyncServiceMove, RenamesAFileInOneRequest) {
  drive.putObject("a.txt", "a");
  drive.putObject("d/keep.txt", "k");
  prime();
  const DriveItem before = row("a.txt");
  drive.clearRequests();

  auto moved = engine->modify(before.id, std::nullopt, Change{.name = "b.txt", .parentId = idOf("d/")}, {}, {});
  EXPECT_FALSE(moved.fetchContent);
  EXPECT_EQ(moved.item.id, before.id);
  EXPECT_EQ(moved.item.path, "d/b.txt");
  EXPECT_EQ(moved.item.etag, before.etag);
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"d/b.txt", "d/keep.txt"}));
  EXPECT_EQ(count("POST", "", "move"), 1u);
  EXPECT_EQ(count("PUT"), 0u);
  EXPECT_TRUE(state->pendingRenames().empty());
  EXPECT_EQ(engine->capabilities().moves(), std::nullopt);
  EXPECT_EQ(storedFiles(), bucketFiles());
}

TEST_F(DriveSyncServiceMove, RenamesAFolderWithEverythingBelow) {
  drive.putObject("f/1.txt", "1");
  drive.putObject("f/sub/2.txt", "2");
  prime();
  const std::string one = idOf("f/1.txt");
  auto moved = engine->modify(idOf("f/"), std::nullopt, Change{.name = "g"}, {}, {});
  EXPECT_EQ(moved.item.path, "g/");
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"g/1.txt", "g/sub/2.txt"}));
  EXPECT_EQ(storedFiles(), bucketFiles());
  EXPECT_EQ(idOf("g/1.txt"), one);
}

TEST_F(DriveSyncServiceMove, ARenameAskedOnAPlaceTheItemHasLeftIsNotMade) {
  // Two requests made on the same version, as two processes on one database send them:
  // the first one's rename stands, and the second is answered with the item where it is.
  drive.putObject("a.txt", "a");
  prime();
  const DriveItem seen = row("a.txt");
  auto first = engine->modify(seen.id, std::nullopt, Change{.name = "b.txt", .baseMetadataVersion = seen.metadataVersion()}, {}, {});
  EXPECT_EQ(first.item.path, "b.txt");
  drive.clearRequests();

  auto second = engine->modify(seen.id, std::nullopt, Change{.name = "c.txt", .baseMetadataVersion = seen.metadataVersion()}, {}, {});
  EXPECT_EQ(second.item.path, "b.txt");
  EXPECT_EQ(count("POST", "", "move"), 0u);
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"b.txt"}));
  EXPECT_EQ(storedFiles(), bucketFiles());
}

TEST_F(DriveSyncServiceMove, ARenameAskedBeforeTheFolderAboveMovedIsMade) {
  // The item itself stayed in its folder: only its path changed, with the folder's.
  drive.putObject("f/a.txt", "a");
  prime();
  const DriveItem seen = row("f/a.txt");
  engine->modify(idOf("f/"), std::nullopt, Change{.name = "g"}, {}, {});
  auto renamed = engine->modify(seen.id, std::nullopt, Change{.name = "b.txt", .baseMetadataVersion = seen.metadataVersion()}, {}, {});
  EXPECT_EQ(renamed.item.path, "g/b.txt");
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"g/b.txt"}));
}

TEST_F(DriveSyncServiceMove, AClaimLeftByAnEndedProcessDoesNotHoldARenameUp) {
  drive.putObject("a.txt", "a");
  prime();
  const std::string id = idOf("a.txt");
  // A process id above any the system hands out: that process is gone.
  ASSERT_TRUE(state->claimItem(id, "999999999:1", [](const std::string&) { return true; }));
  auto moved = engine->modify(id, std::nullopt, Change{.name = "b.txt"}, {}, {});
  EXPECT_EQ(moved.item.path, "b.txt");
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"b.txt"}));
  // Let go of once the rename ended: another process may claim it at once.
  EXPECT_TRUE(state->claimItem(id, "another process", [](const std::string&) { return true; }));
}

TEST_F(DriveSyncServiceMove, ATakenNameOnTheServerMovesTheRowBack) {
  drive.putObject("a.txt", "a");
  prime();
  drive.putObject("b.txt", "theirs");  // not yet known here
  const std::string id = idOf("a.txt");
  auto failure = failureOf([&] { engine->modify(id, std::nullopt, Change{.name = "b.txt"}, {}, {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::collision);
  ASSERT_TRUE(failure->occupant());
  EXPECT_EQ(failure->occupant()->path, "b.txt");
  EXPECT_EQ(row("a.txt").id, id);
  EXPECT_EQ(contentAt("b.txt"), "theirs");
  EXPECT_TRUE(state->pendingRenames().empty());
  EXPECT_FALSE(pendingIds().contains(id));
  EXPECT_EQ(storedFiles(), bucketFiles());
}

TEST_F(DriveSyncServiceMove, AGoneSourceDropsTheRow) {
  drive.putObject("a.txt", "a");
  drive.putObject("d/x.txt", "x");
  prime();
  drive.removeObject("a.txt");
  auto failure = failureOf([&] { engine->modify(idOf("a.txt"), std::nullopt, Change{.parentId = idOf("d/")}, {}, {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, DriveSyncError::noSuchItem());
  EXPECT_EQ(storedFiles(), std::vector<std::string>{"d/x.txt"});
  EXPECT_TRUE(state->pendingRenames().empty());
}

TEST_F(DriveSyncServiceMove, APassingFailureIsSettledByWhatTheDriveHoldsAtTheNextCall) {
  // The move's answer never came back: whether the Drive applied it decides
  // whether the rename is finished or undone, at the next call of any kind.
  const struct {
    const char* name;
    FakeDriveFault fault;
    const char* heldAt;
  } cases[] = {
      {"not applied", FakeDriveFault::error(503, "ServiceUnavailable"), "a.txt"},
      {"applied", FakeDriveFault::dropAfterApplying().repeat(2), "b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive.removeObject("b.txt");
    drive.putObject("a.txt", "a");
    prime();
    const std::string id = idOf("a.txt");
    FakeDriveFault fault = c.fault;
    drive.addFault(fault.on("POST", "", "move"));
    auto failure = failureOf([&] { engine->modify(id, std::nullopt, Change{.name = "b.txt"}, {}, {}); });
    drive.clearFaults();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::serverUnreachable);
    EXPECT_EQ(row("b.txt").id, id);  // the local move stays until then
    EXPECT_EQ(state->pendingRenames(), (std::vector<DriveSyncState::PendingRename>{{id, "a.txt", "b.txt"}}));

    // A new engine over the same database: a folder page settles it, sending no move.
    engine = makeEngine();
    drive.clearRequests();
    engine->childrenOf("", std::nullopt, 100, {});
    EXPECT_EQ(drive.countRequests({"POST", "", "move"}), 0u);
    EXPECT_TRUE(state->pendingRenames().empty());
    EXPECT_EQ(bucketFiles(), std::vector<std::string>{c.heldAt});
    EXPECT_EQ(row(c.heldAt).id, id);
    EXPECT_EQ(storedFiles(), bucketFiles());
  }
  // Made again, the move works.
  auto moved = engine->modify(idOf("b.txt"), std::nullopt, Change{.name = "c.txt"}, {}, {});
  EXPECT_EQ(moved.item.path, "c.txt");
  EXPECT_EQ(bucketFiles(), std::vector<std::string>{"c.txt"});
}

TEST_F(DriveSyncServiceMove, AFolderMoveThatLandedIsFinishedThoughAColleagueWroteIntoItsOldPlace) {
  drive.putObject("old/a.txt", "a");
  drive.putObject("old/c/d.txt", "d");
  prime();
  const std::string id = idOf("old/");
  drive.addFault(FakeDriveFault::dropAfterApplying().repeat(2).on("POST", "", "move"));
  ASSERT_TRUE(failureOf([&] { engine->modify(id, std::nullopt, Change{.name = "new"}, {}, {}); }));
  drive.clearFaults();
  drive.putObject("old/colleague.txt", "theirs");

  engine = makeEngine();
  engine->childrenOf("", std::nullopt, 100, {});
  EXPECT_TRUE(state->pendingRenames().empty());
  // Finished, not undone: the folder keeps its identity at the new place, and
  // nothing of it is left at the old one but the colleague's file.
  EXPECT_EQ(row("new/").id, id);
  EXPECT_EQ(storedPaths(), (std::vector<std::string>{"new/", "new/a.txt", "new/c/", "new/c/d.txt", "old/",
                                                     "old/colleague.txt"}));
  EXPECT_EQ(storedFiles(), bucketFiles());
}

TEST_F(DriveSyncServiceMove, TheServiceRefusingAMove) {
  drive.putObject("f/1.txt", "1");
  prime();
  const std::string id = idOf("f/");
  struct Case {
    int status;
    const char* code;
    const char* message;
    DriveSyncError error;
    bool pending;  // a passing failure keeps the rename for later
  };
  const Case cases[] = {
      {400, "FolderHasHiddenFiles", "the folder holds hidden files", DriveSyncError::moveRefused("the folder holds hidden files"), false},
      {400, "FolderTooLarge", "", DriveSyncError::moveRefused("FolderTooLarge"), false},
      {403, "AccessDenied", "not yours", DriveSyncError::moveRefused("not yours"), false},
      {413, "", "", DriveSyncError::moveRefused("too large for the Drive"), false},
      {400, "InvalidArgument", "bad move", DriveSyncError::failed("bad move"), true},
  };
  for (const Case& c : cases) {
    drive.addFault(FakeDriveFault::error(c.status, c.code, c.message).on("POST", "", "move"));
    auto failure = failureOf([&] { engine->modify(id, std::nullopt, Change{.name = "g"}, {}, {}); });
    ASSERT_TRUE(failure) << c.code;
    EXPECT_EQ(*failure, c.error) << c.code;
    EXPECT_EQ(state->pendingRenames().size(), c.pending ? 1u : 0u) << c.code;
    EXPECT_EQ(row(c.pending ? "g/" : "f/").id, id) << c.code;
  }
  EXPECT_EQ(bucketFiles(), std::vector<std::string>{"f/1.txt"});
  // With the refusal gone, the next request settles the rename by what the
  // Drive holds: the move never reached it, so the folder is back at f/.
  engine->modify(id, std::nullopt, Change{}, {}, {});
  EXPECT_TRUE(state->pendingRenames().empty());
  EXPECT_EQ(row("f/").id, id);
  EXPECT_EQ(storedFiles(), bucketFiles());
  // Made again, it moves.
  engine->modify(id, std::nullopt, Change{.name = "g"}, {}, {});
  EXPECT_EQ(bucketFiles(), std::vector<std::string>{"g/1.txt"});
  EXPECT_EQ(storedFiles(), bucketFiles());
}

TEST_F(DriveSyncServiceMove, AComposedNameEqualToTheStoredOneSendsNothing) {
  drive.putObject("caf\u00e9.txt", "c");
  prime();
  const DriveItem item = row("caf\u00e9.txt");
  drive.clearRequests();
  EXPECT_EQ(engine->modify(item.id, std::nullopt, Change{.name = "cafe\u0301.txt"}, {}, {}),
            (DriveSync::Modified{item, false}));
  EXPECT_TRUE(drive.requests().empty());
  EXPECT_TRUE(state->pendingRenames().empty());
}

TEST_F(DriveSyncServiceMove, AFileWrittenIntoAFolderWhileItsMoveReadsItBackStaysStored) {
  // The move reads its folder's new place back a page at a time. Between two
  // pages, another request puts a file there under a name the first page has
  // passed: it waits for the reading to end, or the reading would drop the
  // file's new row as one the Drive lacks.
  drive.configure([](FakeDriveSettings& settings) { settings.maxKeysCap = 1; });
  drive.putObject("src/b1.txt", "1");
  drive.putObject("src/b2.txt", "2");
  prime();
  const std::string folderId = idOf("src/");
  const auto contents = localFile("new");

  std::promise<void> betweenPages;
  auto reading = betweenPages.get_future();
  std::promise<void> written;
  const std::shared_future<void> writeEnded = written.get_future().share();
  std::once_flag once;
  drive.addFault(FakeDriveFault::before([&] {
                   if (state->rereads().empty()) return;  // a page of something else
                   std::call_once(once, [&] {
                     betweenPages.set_value();
                     // A write that waits for the reading cannot end before this page is
                     // answered; one that went ahead ends at once.
                     writeEnded.wait_for(3s);
                   });
                 })
                     .on("GET", "/docs", "continuation-token")
                     .repeat(0));

  auto moving = std::async(std::launch::async,
                           [&] { return engine->modify(folderId, std::nullopt, Change{.name = "dst"}, {}, {}); });
  ASSERT_EQ(reading.wait_for(60s), std::future_status::ready) << "the move never read its new place back";
  const DriveItem created = engine->create({.parentId = folderId, .name = "a.txt"}, contents, {}, {});
  written.set_value();
  EXPECT_EQ(moving.get().item.path, "dst/");
  drive.clearFaults();

  EXPECT_EQ(created.path, "dst/a.txt");
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"dst/a.txt", "dst/b1.txt", "dst/b2.txt"}));
  EXPECT_EQ(storedFiles(), bucketFiles());
  EXPECT_TRUE(state->rereads().empty());
}

class DriveSyncCopyMove : public WriteFixture {
 protected:
  DriveSyncCopyMove() : WriteFixture(withoutServiceMove()) {}
};

TEST_F(DriveSyncCopyMove, AFileMovesByCopyThenDelete) {
  for (auto mode : {testsupport::FakeMoveMode::methodNotAllowed, testsupport::FakeMoveMode::notImplemented}) {
    drive.configure([&](FakeDriveSettings& s) { s.moveMode = mode; });
    engine = makeEngine();
    drive.putObject("a.txt", "a", {.contentType = "text/plain", .metadata = {{"x-amz-meta-owner", "kim"}}, .bucket = "",
                                   .recordInFeed = true});
    prime();
    const std::string etag = drive.object("a.txt")->etag;
    drive.clearRequests();

    engine->modify(idOf("a.txt"), std::nullopt, Change{.name = "b.txt"}, {}, {});
    EXPECT_EQ(bucketFiles(), std::vector<std::string>{"b.txt"});
    auto b = drive.object("b.txt");
    EXPECT_EQ(b->content, "a");
    EXPECT_EQ(b->contentType, "text/plain");
    EXPECT_EQ(b->metadata["x-amz-meta-owner"], "kim");
    EXPECT_EQ(b->metadata["x-amz-meta-quillmere-move-source"], etag);
    EXPECT_EQ(b->metadata["x-amz-meta-quillmere-move"].size(), 36u);
    auto sent = copies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("if-none-match"), "*");
    EXPECT_EQ(sent[0].header("x-amz-copy-source-if-match"), "\"" + etag + "\"");
    auto deletes = requests("DELETE", "/docs/a.txt");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].header("if-match"), "\"" + etag + "\"");
    EXPECT_FALSE(state->journaledMoveFrom("a.txt", "b.txt"));
    EXPECT_EQ(engine->capabilities().moves(), false);
    EXPECT_EQ(storedFiles(), bucketFiles());

    // This engine neither asks for the service move nor probes again.
    drive.clearRequests();
    engine->modify(idOf("b.txt"), std::nullopt, Change{.name = "c.txt"}, {}, {});
    EXPECT_EQ(count("POST", "", "move"), 0u);
    EXPECT_EQ(count("DELETE", "/docs/tmp/*"), 0u);
    EXPECT_EQ(bucketFiles(), std::vector<std::string>{"c.txt"});
    drive.removeObject("c.txt");
  }
}

TEST_F(DriveSyncCopyMove, AFailedPreconditionWithNothingAtTheTargetMeansNoServiceMove) {
  // A plain store answers every POST it does not know with 412.
  drive.configure([](FakeDriveSettings& s) { s.moveMode = testsupport::FakeMoveMode::preconditionFailed; });
  drive.putObject("a.txt", "a");
  drive.putObject("f/1.txt", "1");
  prime();
  engine->modify(idOf("a.txt"), std::nullopt, Change{.name = "b.txt"}, {}, {});
  EXPECT_EQ(engine->capabilities().moves(), false);
  engine = makeEngine();
  engine->modify(idOf("f/"), std::nullopt, Change{.name = "g"}, {}, {});
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"b.txt", "g/1.txt"}));
  EXPECT_EQ(storedFiles(), bucketFiles());

  // With something at the target, the same answer is a taken name.
  engine = makeEngine();
  drive.putObject("c.txt", "theirs");
  auto failure = failureOf([&] { engine->modify(idOf("b.txt"), std::nullopt, Change{.name = "c.txt"}, {}, {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::collision);
  ASSERT_TRUE(failure->occupant());
  EXPECT_EQ(failure->occupant()->path, "c.txt");
  EXPECT_EQ(contentAt("c.txt"), "theirs");
  EXPECT_EQ(storedFiles(), bucketFiles());
}

TEST_F(DriveSyncCopyMove, ANewNameWithNewContentsWritesTheUsersBytesOnTheMovedCopy) {
  // A multipart object: its copy has another etag than the version it was made from.
  const std::string big(kPartSize * 3 / 2, 'x');
  const DriveItem item = engine->create({.parentId = "", .name = "big.bin"}, localFile(big), {}, {});
  ASSERT_NE(item.etag->find('-'), std::string::npos);
  auto modified =
      engine->modify(item.id, item.etag, Change{.name = "moved.bin", .contents = localFile("new bytes")}, {}, {});
  EXPECT_FALSE(modified.fetchContent);
  EXPECT_EQ(modified.item.path, "moved.bin");
  EXPECT_EQ(bucketFiles(), std::vector<std::string>{"moved.bin"});
  EXPECT_EQ(contentAt("moved.bin"), "new bytes");
  EXPECT_EQ(storedFiles(), bucketFiles());
}

TEST_F(DriveSyncCopyMove, AStoreIgnoringConditionalDeletesCannotRename) {
  drive.configure([](FakeDriveSettings& s) { s.conditionalDeletes = false; });
  drive.putObject("a.txt", "a");
  prime();
  for (int round = 0; round < 2; ++round) {
    auto failure = failureOf([&] { engine->modify(idOf("a.txt"), std::nullopt, Change{.name = "b.txt"}, {}, {}); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, DriveSyncError::cannotRename());
    EXPECT_EQ(storedFiles(), std::vector<std::string>{"a.txt"});
  }
  EXPECT_EQ(count("DELETE", "/docs/tmp/*"), 1u);  // probed once
  EXPECT_TRUE(copies().empty());
  EXPECT_EQ(bucketFiles(), std::vector<std::string>{"a.txt"});
}

TEST_F(DriveSyncCopyMove, ASourceChangingAfterTheCopyStaysBehind) {
  drive.putObject("a.txt", "a");
  prime();
  drive.addFault(FakeDriveFault::before([&] { drive.putObject("a.txt", "changed"); }).on("DELETE", "/docs/a.txt"));
  engine->modify(idOf("a.txt"), std::nullopt, Change{.name = "b.txt"}, {}, {});
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(contentAt("a.txt"), "changed");
  EXPECT_EQ(contentAt("b.txt"), "a");
  EXPECT_EQ(storedFiles(), bucketFiles());
}

TEST_F(DriveSyncCopyMove, ASourceThatKeepsChangingFailsAfterThreeCopies) {
  drive.putObject("a.txt", "a");
  prime();
  int edits = 0;
  drive.addFault(FakeDriveFault::before([&] { drive.putObject("a.txt", "edit " + std::to_string(++edits)); })
                     .on("PUT", "/docs/b.txt")
                     .repeat(3));
  auto failure = failureOf([&] { engine->modify(idOf("a.txt"), std::nullopt, Change{.name = "b.txt"}, {}, {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, DriveSyncError::serverUnreachable("the file kept changing while it was moved"));
  EXPECT_EQ(copies().size(), 3u);
  EXPECT_TRUE(state->journaledMoveFrom("a.txt", "b.txt"));
  EXPECT_EQ(state->pendingRenames().size(), 1u);
  // Once the edits stop, the next request around the target finishes the move.
  engine->modify(idOf("b.txt"), std::nullopt, Change{}, {}, {});
  EXPECT_EQ(bucketFiles(), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(contentAt("b.txt"), "edit 3");
  EXPECT_FALSE(state->journaledMoveFrom("a.txt", "b.txt"));
}

TEST_F(DriveSyncCopyMove, AForeignObjectAtTheTargetIsACollision) {
  drive.putObject("f/1.txt", "1");
  drive.putObject("a.txt", "a");
  prime();
  drive.putObject("g/foreign.txt", "theirs");
  drive.putObject("b.txt", "theirs");
  drive.clearRequests();
  for (const auto& [id, name] : {std::pair{idOf("f/"), "g"}, std::pair{idOf("a.txt"), "b.txt"}}) {
    auto failure = failureOf([&, id = id, name = name] { engine->modify(id, std::nullopt, Change{.name = name}, {}, {}); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::collision) << name;
  }
  EXPECT_TRUE(copies().empty());
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"a.txt", "b.txt", "f/1.txt", "g/foreign.txt"}));
  EXPECT_EQ(storedFiles(), bucketFiles());
}

class DriveSyncFolderCopy : public WriteFixture {
 protected:
  DriveSyncFolderCopy() : WriteFixture(withoutServiceMove()) {}

  void seed(const std::string& folder, int files) {
    for (int i = 1; i <= files; ++i) drive.putObject(folder + std::to_string(i) + ".txt", "file " + std::to_string(i));
  }
  std::vector<std::string> under(const std::string& prefix) {
    std::vector<std::string> keys;
    for (const std::string& key : bucketFiles())
      if (key.starts_with(prefix)) keys.push_back(key);
    return keys;
  }
};

TEST_F(DriveSyncFolderCopy, MovesUpToTheLimitAndRefusesMore) {
  engine = makeEngine(3);
  seed("three/", 3);
  seed("four/", 4);
  prime();

  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  auto record = [&](std::int64_t done, std::int64_t all) {
    std::lock_guard lock(mutex);
    progress.emplace_back(done, all);
  };
  engine->modify(idOf("three/"), std::nullopt, Change{.name = "moved"}, record, {});
  EXPECT_EQ(under("moved/"), (std::vector<std::string>{"moved/1.txt", "moved/2.txt", "moved/3.txt"}));
  EXPECT_TRUE(under("three/").empty());
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 3}, {2, 3}, {3, 3}}));

  drive.clearRequests();
  auto failure = failureOf([&] { engine->modify(idOf("four/"), std::nullopt, Change{.name = "big"}, {}, {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, DriveSyncError::folderTooLarge(4, 3));
  EXPECT_EQ(failure->description(), "This folder holds 4 files; Finder renames or moves folders of up to 3.");
  EXPECT_EQ(count("PUT"), 0u);
  EXPECT_EQ(under("four/").size(), 4u);
  EXPECT_TRUE(state->itemWithPath("four/"));
  EXPECT_FALSE(state->itemWithPath("big/"));
  EXPECT_EQ(storedFiles(), bucketFiles());
}

TEST_F(DriveSyncFolderCopy, AnInterruptedCopyIsFinishedByANewEngine) {
  seed("src/", 5);
  prime();
  const std::string id = idOf("src/");
  // The third source is copied, but its delete fails.
  drive.addFault(FakeDriveFault::error(500, "InternalError").on("DELETE", "/docs/src/3.txt"));
  auto failure = failureOf([&] { engine->modify(id, std::nullopt, Change{.name = "dst"}, {}, {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::serverUnreachable);
  EXPECT_EQ(under("dst/"), (std::vector<std::string>{"dst/1.txt", "dst/2.txt", "dst/3.txt"}));
  EXPECT_EQ(under("src/"), (std::vector<std::string>{"src/3.txt", "src/4.txt", "src/5.txt"}));
  EXPECT_EQ(state->pendingRenames().size(), 1u);
  EXPECT_EQ(row("dst/").id, id);

  // A restart: a new engine over the same database resumes where the first one stopped.
  engine = makeEngine(5);
  drive.clearRequests();
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  engine->dispatch(state->pendingRenames().front(), true,
                   [&](std::int64_t done, std::int64_t all) { progress.emplace_back(done, all); }, {});
  EXPECT_EQ(under("dst/"), (std::vector<std::string>{"dst/1.txt", "dst/2.txt", "dst/3.txt", "dst/4.txt", "dst/5.txt"}));
  EXPECT_TRUE(under("src/").empty());
  // Two moved completely count towards the limit; the third needs only its delete.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(copies().size(), 2u);
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i) + ".txt";
    EXPECT_FALSE(state->journaledMoveFrom("src/" + n, "dst/" + n)) << n;
    EXPECT_EQ(contentAt("dst/" + n), "file " + std::to_string(i));
  }
  EXPECT_TRUE(state->pendingRenames().empty());
  EXPECT_EQ(storedFiles(), bucketFiles());
}

TEST_F(DriveSyncFolderCopy, AMoveLeftHalfDoneIsFinishedByTheNextListing) {
  seed("src/", 3);
  prime();
  drive.addFault(FakeDriveFault::error(500, "InternalError").on("DELETE", "/docs/src/2.txt"));
  ASSERT_TRUE(failureOf([&] { engine->modify(idOf("src/"), std::nullopt, Change{.name = "dst"}, {}, {}); }));
  ASSERT_EQ(state->pendingRenames().size(), 1u);

  // Nothing near the folder is touched again: the next listing carries the move out.
  engine = makeEngine();
  prime();
  EXPECT_TRUE(state->pendingRenames().empty());
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"dst/1.txt", "dst/2.txt", "dst/3.txt"}));
  EXPECT_EQ(storedFiles(), bucketFiles());
  EXPECT_FALSE(state->journaledMoveFrom("src/1.txt", "dst/1.txt"));
}

// The names under `prefix` that are conflicted copies of `base`.
std::vector<std::string> conflictedCopies(const std::vector<std::string>& keys, const std::string& prefix,
                                          const std::string& base) {
  std::vector<std::string> found;
  for (const std::string& key : keys)
    if (key.starts_with(prefix + base + " (conflicted copy ")) found.push_back(key);
  return found;
}

TEST_F(DriveSyncFolderCopy, AResumedMoveGoesOnPastSomeoneElsesObjectsInItsNewPlace) {
  seed("src/", 4);
  prime();
  const std::string id = idOf("src/");
  // Two files moved, then the third copy fails.
  drive.addFault(FakeDriveFault::error(500, "InternalError").on("PUT", "/docs/dst/3.txt"));
  ASSERT_TRUE(failureOf([&] { engine->modify(id, std::nullopt, Change{.name = "dst"}, {}, {}); }));
  drive.clearFaults();
  // A colleague writes into the new place: under a name the move still needs, and a new one.
  drive.putObject("dst/4.txt", "theirs");
  drive.putObject("dst/new.txt", "theirs too");

  // The next call finishes the move rather than leave the folder in two places.
  engine = makeEngine();
  engine->settleLeftRenames({});
  EXPECT_TRUE(under("src/").empty());
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(contentAt("dst/" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
  EXPECT_EQ(contentAt("dst/4.txt"), "theirs");
  EXPECT_EQ(contentAt("dst/new.txt"), "theirs too");
  const auto beside = conflictedCopies(bucketFiles(), "dst/", "4");
  ASSERT_EQ(beside.size(), 1u) << ::testing::PrintToString(bucketFiles());
  EXPECT_EQ(contentAt(beside.front()), "file 4");
  EXPECT_EQ(bucketFiles().size(), 6u);

  EXPECT_EQ(row("dst/").id, id);
  EXPECT_EQ(storedFiles(), bucketFiles());
  EXPECT_TRUE(state->journaledCopiesOf({"", "src/", "dst/"}).empty());
  EXPECT_TRUE(state->pendingRenames().empty());
  EXPECT_TRUE(state->rereads().empty());
}

TEST_F(DriveSyncFolderCopy, SomeoneElsesObjectAppearingPartWayLeavesTheMovedFileBesideIt) {
  seed("src/", 4);
  prime();
  drive.addFault(
      FakeDriveFault::before([this] { drive.putObject("dst/4.txt", "theirs"); }).on("PUT", "/docs/dst/3.txt"));
  auto moved = engine->modify(idOf("src/"), std::nullopt, Change{.name = "dst"}, {}, {});
  EXPECT_EQ(moved.item.path, "dst/");
  EXPECT_TRUE(under("src/").empty());
  EXPECT_EQ(contentAt("dst/4.txt"), "theirs");
  const auto beside = conflictedCopies(bucketFiles(), "dst/", "4");
  ASSERT_EQ(beside.size(), 1u) << ::testing::PrintToString(bucketFiles());
  EXPECT_EQ(contentAt(beside.front()), "file 4");
  EXPECT_EQ(storedFiles(), bucketFiles());
  EXPECT_TRUE(state->journaledCopiesOf({"", "src/", "dst/"}).empty());
}

TEST_F(DriveSyncFolderCopy, AMoveWhoseReadingBackFailedIsReadBackByTheNextCall) {
  seed("src/", 3);
  prime();
  const auto anchor = engine->currentAnchor();
  ASSERT_TRUE(anchor);
  // Another process removes two of the files before they are copied, and the
  // move's reading back of its new place fails: its rows stand for files the
  // Drive no longer holds, and the feed shows only deletions at the old place.
  drive.addFault(FakeDriveFault::before([this] {
                   drive.removeObject("src/2.txt");
                   drive.removeObject("src/3.txt");
                 }).on("PUT", "/docs/dst/1.txt"));
  drive.addFault(FakeDriveFault::error(500, "InternalError").on("GET", "", "prefix=dst/").after(1));
  ASSERT_TRUE(failureOf([&] { engine->modify(idOf("src/"), std::nullopt, Change{.name = "dst"}, {}, {}); }));
  drive.clearFaults();
  ASSERT_EQ(bucketFiles(), std::vector<std::string>{"dst/1.txt"});

  engine = makeEngine();
  engine->changesFrom(*anchor, {});
  EXPECT_EQ(storedFiles(), bucketFiles());
  EXPECT_TRUE(state->rereads().empty());
}

TEST_F(DriveSyncFolderCopy, AFolderWithOnlyLocalFoldersSendsNothing) {
  auto local = engine->create({.parentId = "", .name = "empty", .isFolder = true}, std::nullopt, {}, {});
  engine->create({.parentId = local.id, .name = "inner", .isFolder = true}, std::nullopt, {}, {});
  drive.putObject("empty/stray.txt", "never listed here");
  drive.clearRequests();
  auto moved = engine->modify(local.id, std::nullopt, Change{.name = "renamed"}, {}, {});
  EXPECT_EQ(moved.item.path, "renamed/");
  EXPECT_TRUE(state->itemWithPath("renamed/inner/"));
  EXPECT_TRUE(drive.requests().empty());
}

}  // namespace
}  // namespace VabeKit::writetest
