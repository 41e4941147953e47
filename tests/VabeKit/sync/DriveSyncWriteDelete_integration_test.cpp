// Deleting files and folders, over the fake Drive endpoint.
#include "DriveSyncWriteFixture.h"

namespace VabeKit::writetest {
namespace {

using Kind = DriveSyncError::Kind;

// Stores a small tree and lets the engine learn it. The requests of prime() are cleared, so counts
// in the tests start at zero, and whatever a test puts on the Drive afterwards is unknown to the
// engine until it asks.
class DriveSyncDelete : public WriteFixture {
 protected:
  void SetUp() override {
    WriteFixture::SetUp();
    drive.putObject("d/a.txt", "a");
    drive.putObject("d/b.txt", "b");
    drive.putObject("d/", "");  // a folder marker
    drive.putObject("d/sub/c.txt", "c");
    drive.putObject("top.txt", "t");
    prime();
    drive.clearRequests();
  }
  // The key must exist on the fake Drive, as the result is dereferenced unchecked.
  std::string etagAt(const std::string& key) { return drive.object(key)->etag; }
  // Counts the engine's trial deletes under tmp/, by which it finds out whether the store honours
  // conditional deletes.
  std::size_t probes() { return count("DELETE", "/docs/tmp/*"); }
};

TEST_F(DriveSyncDelete, AFileGoesOnlyAtItsBaseVersion) {
  const std::string stored = etagAt("top.txt");
  struct Case {
    std::optional<std::string> base;
    bool deleted;
  };
  // The refused cases come first because the last one removes the file. An empty base is still a
  // version, one that matches nothing, whereas no base at all accepts the version the Drive holds.
  for (const Case& c : {Case{"stale", false}, Case{"", false}, Case{std::nullopt, true}}) {
    drive.clearRequests();
    const std::string id = idOf("top.txt");
    auto failure = failureOf([&] { engine->deleteItem(id, c.base, false, {}); });
    if (!c.deleted) {
      ASSERT_TRUE(failure);
      EXPECT_EQ(*failure, DriveSyncError::deletionRejected());
      EXPECT_EQ(contentAt("top.txt"), "t");
      EXPECT_EQ(count("DELETE"), 0u);
      EXPECT_TRUE(state->itemWithId(id));
      // Empties what the refusal marked pending, so that the check after the real deletion is not
      // met by a leftover id.
      state->takePending();
      continue;
    }
    EXPECT_FALSE(failure);
    EXPECT_FALSE(drive.object("top.txt"));
    EXPECT_FALSE(state->itemWithId(id));
    EXPECT_FALSE(pendingIds().contains(id));
    auto deletes = requests("DELETE", "/docs/top.txt");
    ASSERT_EQ(deletes.size(), 1u);
    // Sent although the caller gave no base: the delete is tied to the version just looked up, so
    // a later edit would make the store refuse it.
    EXPECT_EQ(deletes[0].header("if-match"), "\"" + stored + "\"");
  }
}

TEST_F(DriveSyncDelete, ARemoteEditRejectsTheDelete) {
  const std::string id = idOf("d/a.txt");
  const std::string base = etagAt("d/a.txt");
  // The engine still has the old etag in its row. Its lookup finds the new one, so it refuses
  // without a DELETE, updates the row and marks the item pending.
  drive.putObject("d/a.txt", "their edit");
  drive.clearRequests();
  EXPECT_EQ(failureOf([&] { engine->deleteItem(id, base, false, {}); }), DriveSyncError::deletionRejected());
  EXPECT_EQ(count("DELETE"), 0u);
  EXPECT_EQ(contentAt("d/a.txt"), "their edit");
  EXPECT_EQ(row("d/a.txt").etag, etagAt("d/a.txt"));
  EXPECT_TRUE(pendingIds().contains(id));
}

TEST_F(DriveSyncDelete, AnEditLandingAfterTheCheckIsNeverLost) {
  const std::string id = idOf("d/a.txt");
  // The edit lands once the engine's own check has passed and its DELETE is on the way, so the
  // If-Match header is what saves it. The base passed below is read before that, and is the old
  // etag.
  drive.addFault(FakeDriveFault::before([&] { drive.putObject("d/a.txt", "their edit"); }).on("DELETE", "/docs/d/a.txt"));
  auto failure = failureOf([&] { engine->deleteItem(id, etagAt("d/a.txt"), false, {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, DriveSyncError::deletionRejected());
  EXPECT_EQ(contentAt("d/a.txt"), "their edit");
  EXPECT_EQ(row("d/a.txt").etag, etagAt("d/a.txt"));
  EXPECT_TRUE(pendingIds().contains(id));
}

TEST_F(DriveSyncDelete, AStoreWithoutConditionalDeletesGetsAPlainDelete) {
  drive.configure([](FakeDriveSettings& s) { s.conditionalDeletes = false; });
  for (const char* path : {"d/a.txt", "d/b.txt"}) engine->deleteItem(idOf(path), etagAt(path), false, {});
  // Two files are deleted but one trial is made: its result is remembered for the second.
  EXPECT_EQ(probes(), 1u);
  for (const auto& request : requests("DELETE", "/docs/d/*")) EXPECT_EQ(request.header("if-match"), "");
  EXPECT_FALSE(drive.object("d/a.txt"));
  EXPECT_FALSE(drive.object("d/b.txt"));
}

TEST_F(DriveSyncDelete, NothingToSend) {
  // The empty id stands for the top level, which cannot be deleted even recursively. An unknown id
  // counts as already deleted and raises nothing.
  EXPECT_EQ(failureOf([&] { engine->deleteItem("", std::nullopt, true, {}); }), DriveSyncError::noSuchItem());
  EXPECT_NO_THROW(engine->deleteItem("file:nowhere", std::nullopt, false, {}));
  EXPECT_TRUE(drive.requests().empty());

  // Already gone from the server: only the lookup.
  const std::string id = idOf("top.txt");
  // Removed on the Drive alone. The HEAD finds nothing, so the row is dropped and no DELETE
  // follows.
  drive.removeObject("top.txt");
  engine->deleteItem(id, std::nullopt, false, {});
  EXPECT_FALSE(state->itemWithId(id));
  EXPECT_EQ(drive.requests().size(), 1u);
  EXPECT_EQ(count("HEAD"), 1u);
}

TEST_F(DriveSyncDelete, TheLastFileLeavesItsFolderLocal) {
  const std::string sub = idOf("d/sub/");
  engine->deleteItem(idOf("d/sub/c.txt"), std::nullopt, false, {});
  // No marker key exists for d/sub/, so with c.txt gone nothing on the Drive implies the folder.
  // Its row stays as a local one and is marked pending because it changed.
  EXPECT_TRUE(row("d/sub/").isLocalOnly);
  EXPECT_TRUE(pendingIds().contains(sub));
}

TEST_F(DriveSyncDelete, FoldersWithLocalRowsOnly) {
  auto local = engine->create({.parentId = "", .name = "local", .isFolder = true}, std::nullopt, {}, {});
  engine->create({.parentId = local.id, .name = "inner", .isFolder = true}, std::nullopt, {}, {});
  // The third argument allows deleting a folder with its contents. Without it even a purely local
  // child is enough for a refusal.
  EXPECT_EQ(failureOf([&] { engine->deleteItem(local.id, std::nullopt, false, {}); }),
            DriveSyncError::directoryNotEmpty());
  engine->deleteItem(local.id, std::nullopt, true, {});
  EXPECT_FALSE(state->itemWithPath("local/"));
  EXPECT_FALSE(state->itemWithPath("local/inner/"));
  EXPECT_TRUE(drive.requests().empty());
}

TEST_F(DriveSyncDelete, AFolderGoesWithEveryKeyBelowIt) {
  EXPECT_EQ(failureOf([&] { engine->deleteItem(idOf("d/"), std::nullopt, false, {}); }),
            DriveSyncError::directoryNotEmpty());
  // Read while the row still exists, since the id can no longer be looked up by path after the
  // deletion.
  const std::string sub = idOf("d/sub/");
  engine->deleteItem(idOf("d/"), std::nullopt, true, {});
  EXPECT_EQ(drive.keys(), std::vector<std::string>{"top.txt"});
  EXPECT_EQ(storedPaths(), std::vector<std::string>{"top.txt"});
  // The four keys under d/, its marker included, go in one batch request.
  EXPECT_EQ(count("POST", "", "delete"), 1u);
  EXPECT_TRUE(pendingIds().contains(sub));
}

TEST_F(DriveSyncDelete, KeysTheStoreCannotDeleteLeaveEveryRow) {
  drive.configure([](FakeDriveSettings& s) {
    s.batchDeleteErrors = {{"d/a.txt", "AccessDenied"}, {"d/sub/c.txt", "InternalError"}};
  });
  const auto before = storedPaths();
  auto failure = failureOf([&] { engine->deleteItem(idOf("d/"), std::nullopt, true, {}); });
  ASSERT_TRUE(failure);
  // The number is that of the keys refused, here d/a.txt and d/sub/c.txt. The rows of the other
  // keys in the folder stay as well.
  EXPECT_EQ(*failure, DriveSyncError::serverUnreachable("2 files could not be deleted"));
  EXPECT_EQ(storedPaths(), before);
  EXPECT_TRUE(pendingIds().empty());
}

TEST_F(DriveSyncDelete, FilesThisMacNeverSawSurviveAFolderDelete) {
  // One key the engine has no row for, and one whose version differs from its row. Both must
  // outlive the deletion, which takes d/a.txt and d/sub/c.txt and still reports a rejection.
  drive.putObject("d/new.txt", "added elsewhere");
  drive.putObject("d/b.txt", "edited elsewhere");
  const std::string folder = idOf("d/");
  auto failure = failureOf([&] { engine->deleteItem(folder, std::nullopt, true, {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, DriveSyncError::deletionRejected());
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"d/b.txt", "d/new.txt", "top.txt"}));
  EXPECT_EQ(contentAt("d/b.txt"), "edited elsewhere");
  // The rows are brought in line with what is left: the unknown file gains one, and the edited
  // file's row takes the new etag.
  EXPECT_EQ(storedFiles(), bucketFiles());
  EXPECT_EQ(row("d/b.txt").etag, etagAt("d/b.txt"));
  auto pending = pendingIds();
  EXPECT_TRUE(pending.contains(idOf("d/new.txt")));
  EXPECT_TRUE(pending.contains(idOf("d/b.txt")));
  // The folder still holds files, so it keeps its row and its id.
  EXPECT_EQ(row("d/").id, folder);
}

TEST_F(DriveSyncDelete, ARenameBegunWhileTheDeletionSettlesIsSettledBeforeIt) {
  // A folder move whose reading back failed: the next call around the folder reads it back.
  drive.putObject("z/f.txt", "f");
  prime();
  drive.addFault(FakeDriveFault::error(500, "InternalError").on("GET", "/docs", "prefix=m/"));
  ASSERT_TRUE(failureOf([&] { engine->modify(idOf("z/"), std::nullopt, DriveSync::Change{.name = "m"}, {}, {}); }));
  // The move itself went through and the rows lie under m/, but reading that place back is still
  // owed.
  ASSERT_EQ(state->rereads().size(), 1u);
  const DriveItem file = row("m/f.txt");

  // The deletion's first step fails to read the folder back; settling around
  // the file reads it back then. While that reads the folder's old place,
  // another process on the store begins to rename the file, its rows first.
  auto otherProcess = DriveSyncState::make(folder / "state.sqlite");
  // The fault set earlier was used up by the modify, so the deletion's first step needs one of its
  // own.
  drive.addFault(FakeDriveFault::error(500, "InternalError").on("GET", "/docs", "prefix=m/"));
  drive.addFault(FakeDriveFault::before([&] {
                   otherProcess->beginRename({file.id, "m/f.txt", "m/g.txt"});
                   otherProcess->moveFileFrom(
                       "m/f.txt", DriveObject{"m/g.txt", file.etag.value_or(""), file.size.value_or(0), file.modified,
                                              file.mimeType, {}},
                       true);
                 }).on("GET", "/docs", "prefix=z/"));
  // Deletes by id, since the path changes from m/f.txt to m/g.txt while the call runs.
  engine->deleteItem(file.id, std::nullopt, false, {});
  // With no fault left over, both the failed listing and the one that starts the rename were
  // reached. Otherwise the checks below would prove nothing.
  EXPECT_EQ(drive.pendingFaults(), 0u) << "the rename never began";

  // The rename never reached the Drive: settled by what the Drive holds, it is
  // undone, and the file goes from where it lies.
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"d/a.txt", "d/b.txt", "d/sub/c.txt", "top.txt"}));
  EXPECT_FALSE(state->itemWithId(file.id));
  EXPECT_TRUE(state->pendingRenames().empty());
  EXPECT_TRUE(state->rereads().empty());
  EXPECT_EQ(storedFiles(), bucketFiles());
}

}  // namespace
}  // namespace VabeKit::writetest
