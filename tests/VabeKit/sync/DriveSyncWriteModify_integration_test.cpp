// Content writes and the decisions of a modify request, over the fake Drive endpoint.
#include <future>

#include "DriveSyncWriteFixture.h"

namespace VabeKit::writetest {
namespace {

using Kind = DriveSyncError::Kind;
using Change = DriveSync::Change;

class DriveSyncModify : public WriteFixture {
 protected:
  // The listing gives both files rows with ids and etags. Its requests are cleared last, so the
  // request counts in the tests start from zero.
  void SetUp() override {
    WriteFixture::SetUp();
    drive.putObject("d/a.txt", "original", {.contentType = "text/plain", .metadata = {}, .bucket = "", .recordInFeed = true});
    drive.putObject("d/b.txt", "other");
    prime();
    drive.clearRequests();
  }
  // The etag as the bucket has it now, without the quotes the headers carry. The key must exist,
  // as the result is dereferenced unchecked.
  std::string etagAt(const std::string& key) { return drive.object(key)->etag; }
};

// The plain case: the base is the version the server holds, so a single conditional PUT is enough
// and nothing is left pending for the item.
TEST_F(DriveSyncModify, WritesOverTheBaseVersion) {
  const std::string base = etagAt("d/a.txt");
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  auto modified = engine->modify(idOf("d/a.txt"), base, Change{.contents = localFile("edited")},
                                 [&](std::int64_t done, std::int64_t all) { progress.emplace_back(done, all); }, {});
  EXPECT_FALSE(modified.fetchContent);
  EXPECT_EQ(contentAt("d/a.txt"), "edited");
  EXPECT_EQ(modified.item.etag, etagAt("d/a.txt"));
  EXPECT_EQ(modified.item.size, 6);
  EXPECT_EQ(modified.item.mimeType, "text/plain");  // the server's type, asked for with a HEAD
  auto puts = requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].header("if-match"), "\"" + base + "\"");
  EXPECT_EQ(puts[0].header("content-type"), "text/plain");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(std::int64_t(6), std::int64_t(6)));
  EXPECT_TRUE(pendingIds().empty());
}

// A base etag becomes If-Match, even one the server does not hold. An empty base means no version
// is known, so If-None-Match: * lets the write only create. No base at all falls back to the etag
// in the stored row. The 500 keeps each write from being applied, so all three rounds start from
// the same object.
TEST_F(DriveSyncModify, TheBaseDecidesTheCondition) {
  struct Case {
    std::optional<std::string> base;
    const char* ifMatch;
    const char* ifNoneMatch;
  };
  const std::string stored = etagAt("d/b.txt");
  for (const Case& c : {Case{"e-old", "\"e-old\"", ""}, Case{"", "", "*"}, Case{std::nullopt, "", ""}}) {
    drive.clearRequests();
    drive.addFault(FakeDriveFault::error(500, "InternalError").on("PUT", "/docs/d/b.txt"));  // look at the request only
    auto failure = failureOf([&] {
      engine->modify(idOf("d/b.txt"), c.base, Change{.contents = localFile("x"), .mimeType = "text/plain"}, {}, {});
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::serverUnreachable);
    auto puts = requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    // For the case without a base the table's ifMatch is not used; the etag read before the loop
    // is.
    const std::string expectedIfMatch = c.base ? c.ifMatch : "\"" + stored + "\"";  // no base: the stored etag
    EXPECT_EQ(puts[0].header("if-match"), expectedIfMatch);
    EXPECT_EQ(puts[0].header("if-none-match"), c.ifNoneMatch);
  }
  EXPECT_EQ(contentAt("d/b.txt"), "other");
}

// The base is read before the remote edit, so the condition fails. The item keeps the remote
// version, and fetchContent says that the local contents no longer match it. The user's bytes go
// to a new file beside it.
TEST_F(DriveSyncModify, AnEditRacingARemoteEditKeepsBoth) {
  const std::string base = etagAt("d/a.txt");
  drive.putObject("d/a.txt", "their edit");
  auto modified = engine->modify(idOf("d/a.txt"), base, Change{.contents = localFile("my edit")}, {}, {});
  EXPECT_TRUE(modified.fetchContent);
  EXPECT_EQ(modified.item.etag, etagAt("d/a.txt"));
  EXPECT_EQ(contentAt("d/a.txt"), "their edit");
  std::string copy;
  // The rest of the copy's name is not fixed, so it is found by its prefix.
  for (const std::string& key : bucketFiles())
    if (key.starts_with("d/a (conflicted copy ")) copy = key;
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(contentAt(copy), "my edit");
  EXPECT_EQ(storedFiles(), bucketFiles());
  // Both need reporting: the copy is a new item, and d/a.txt now has a version that this request
  // did not write.
  auto pending = pendingIds();
  EXPECT_TRUE(pending.contains(idOf(copy)));
  EXPECT_TRUE(pending.contains(idOf("d/a.txt")));
}

// With If-Match ignored, a plain PUT would replace "theirs" without an error. The engine has to
// learn this from a probe and compare versions itself; the outcome is then the same as with a
// store that honours conditions.
TEST_F(DriveSyncModify, AStoreIgnoringWriteConditionsNeverOverwritesARemoteVersion) {
  drive.configure([](FakeDriveSettings& s) { s.conditionalWrites = false; });
  const std::string base = etagAt("d/a.txt");
  drive.putObject("d/a.txt", "theirs");
  auto modified = engine->modify(idOf("d/a.txt"), base, Change{.contents = localFile("mine")}, {}, {});
  EXPECT_TRUE(modified.fetchContent);
  EXPECT_EQ(contentAt("d/a.txt"), "theirs");
  const auto files = bucketFiles();
  // The copy, d/a.txt and d/b.txt. The copy comes first because the space in "a (conflicted" sorts
  // before the dot in "a.txt".
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(contentAt(files[0]), "mine") << files[0];  // the conflict copy, beside the item

  // On the version the server holds, the write goes through; and a new file
  // where the server already holds one is refused, not written over.
  auto again = engine->modify(idOf("d/a.txt"), etagAt("d/a.txt"), Change{.contents = localFile("mine, on theirs")},
                              {}, {});
  EXPECT_FALSE(again.fetchContent);
  EXPECT_EQ(contentAt("d/a.txt"), "mine, on theirs");
  // Put into the bucket without a listing, so no stored row can reveal the collision: the engine
  // must find it on the server.
  drive.putObject("d/c.txt", "made elsewhere");
  auto failure = failureOf([&] { engine->create({.parentId = idOf("d/"), .name = "c.txt"}, localFile("c"), {}, {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::collision);
  EXPECT_EQ(contentAt("d/c.txt"), "made elsewhere");

  // One probe serves all three writes, and its object is gone afterwards. A path is given here
  // because the fixture's count() leaves probes out when the path is empty.
  EXPECT_EQ(count("PUT", "/docs/tmp/*"), 1u) << "probed once";
  EXPECT_TRUE(drive.keys("tmp/").empty());
  EXPECT_EQ(engine->capabilities().conditionalWrites(), false);
}

// Stores differ in how they answer If-Match on a missing key, with 412 or with 404, and both must
// lead to the same result. The object is removed after the listing, so the row and the base etag
// still exist while the key does not.
TEST_F(DriveSyncModify, AVanishedObjectIsWrittenAfreshOnce) {
  for (int missingStatus : {412, 404}) {
    drive.configure([&](FakeDriveSettings& s) { s.missingIfMatchStatus = missingStatus; });
    drive.putObject("d/gone.txt", "x");
    prime();
    const std::string id = idOf("d/gone.txt");
    const std::string base = etagAt("d/gone.txt");
    drive.removeObject("d/gone.txt");
    drive.clearRequests();
    auto modified = engine->modify(id, base, Change{.contents = localFile("back"), .mimeType = "text/plain"}, {}, {});
    EXPECT_FALSE(modified.fetchContent);
    EXPECT_EQ(contentAt("d/gone.txt"), "back");
    auto puts = requests("PUT");
    // The first PUT carries the base and is refused. The second may only create, so a file that
    // someone puts there in between is not overwritten.
    ASSERT_EQ(puts.size(), 2u) << missingStatus;
    EXPECT_EQ(puts[1].header("if-none-match"), "*");
    EXPECT_EQ(modified.item.etag, etagAt("d/gone.txt"));
  }
}

// A 409 can look like a conflict, but the server still holds the base version. The engine must
// send the write again, two PUTs in all, rather than take its own base for someone else's edit.
TEST_F(DriveSyncModify, ARefusalThatIsNoNewVersionMakesNoConflictCopy) {
  const std::string base = etagAt("d/a.txt");
  drive.addFault(
      FakeDriveFault::error(409, "OperationAborted", "a conflicting request is in progress").on("PUT", "/docs/d/a.txt"));
  auto modified = engine->modify(idOf("d/a.txt"), base, Change{.contents = localFile("edited")}, {}, {});
  EXPECT_FALSE(modified.fetchContent);
  EXPECT_EQ(contentAt("d/a.txt"), "edited");
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"d/a.txt", "d/b.txt"}));
  EXPECT_EQ(count("PUT"), 2u);
}

// An empty change, a type alone, contents for a folder, and the name and parent the item already
// has. Each returns the row unchanged and reaches no server. The last check reads the endpoint's
// full log, so a probe would fail it too.
TEST_F(DriveSyncModify, RequestsWithoutAnythingToSend) {
  const DriveItem a = row("d/a.txt");
  const DriveItem d = row("d/");
  EXPECT_EQ(engine->modify(a.id, std::nullopt, Change{}, {}, {}), (DriveSync::Modified{a, false}));
  EXPECT_EQ(engine->modify(a.id, std::nullopt, Change{.mimeType = "text/html"}, {}, {}),
            (DriveSync::Modified{a, false}));
  EXPECT_EQ(engine->modify(d.id, std::nullopt, Change{.contents = localFile("x")}, {}, {}),
            (DriveSync::Modified{d, false}));
  EXPECT_EQ(engine->modify(a.id, std::nullopt, Change{.name = "a.txt", .parentId = d.id}, {}, {}),
            (DriveSync::Modified{a, false}));
  EXPECT_TRUE(drive.requests().empty());
}

// These targets are refused from the stored rows alone, before a rename is journaled or a request
// sent. An id that is empty or unknown, or a parent that is a file, counts as no such item.
// "B.TXT" collides with b.txt because names are compared without regard to case, and the error
// carries the row in the way.
TEST_F(DriveSyncModify, RefusedTargetsChangeNothing) {
  // Gives d/ a subfolder with a row of its own, needed for the move of a folder into itself.
  drive.putObject("d/sub/deep.txt", "x");
  prime();
  drive.clearRequests();
  const std::string a = idOf("d/a.txt");
  const std::string d = idOf("d/");
  struct Case {
    std::string id;
    Change change;
    DriveSyncError error;
  };
  const Case cases[] = {
      {"", Change{.name = "x"}, DriveSyncError::noSuchItem()},
      {"file:none", Change{.name = "x"}, DriveSyncError::noSuchItem()},
      {a, Change{.parentId = idOf("d/b.txt")}, DriveSyncError::noSuchItem()},
      {a, Change{.name = "B.TXT"}, DriveSyncError::collision(row("d/b.txt"))},
      {a, Change{.name = "x/y"}, DriveSyncError::excluded(*DriveItemMapper::refusalForName("x/y", "d/"))},
      {d, Change{.parentId = idOf("d/sub/")}, DriveSyncError::moveRefused("a folder cannot move into itself")},
  };
  // Compared after all the cases: a refused change must not leave a row at its new path either.
  const auto before = storedPaths();
  for (const Case& c : cases) {
    auto failure = failureOf([&] { engine->modify(c.id, std::nullopt, c.change, {}, {}); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, c.error);
  }
  EXPECT_EQ(storedPaths(), before);
  EXPECT_TRUE(state->pendingRenames().empty());
  EXPECT_TRUE(drive.requests().empty());
}

TEST_F(DriveSyncModify, FolderMovesKeepEveryPathWithin1024Bytes) {
  // The deepest file sits at 1000 bytes; the folder's new name decides how far it grows.
  std::string below;
  // Four folder names of 245 bytes and a slash make 984. The file name fills up the rest: 1000 - 5
  // for "long/" - 984 - 4 for ".txt" leaves 7 letters, so `below` is 995 bytes.
  for (int i = 0; i < 4; ++i) below += std::string(245, char('p' + i)) + "/";
  below += std::string(1000 - 5 - below.size() - 4, 'f') + ".txt";
  const std::string deep = "long/" + below;
  ASSERT_EQ(deep.size(), 1000u);
  drive.putObject(deep, "x");
  prime();
  const std::string id = idOf("long/");
  // Below the folder's name come one slash and 995 bytes, 996 in all. A total of 1024 therefore
  // needs a name of 28 letters, and 1025 one of 29.
  auto atLength = [](std::size_t total) { return std::string(total - 996, 'L'); };

  auto failure = failureOf([&] { engine->modify(id, std::nullopt, Change{.name = atLength(1025)}, {}, {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, DriveSyncError::moveRefused("a path under it would be longer than 1024 bytes"));
  auto moved = engine->modify(id, std::nullopt, Change{.name = atLength(1024)}, {}, {});
  EXPECT_EQ(moved.item.path, atLength(1024) + "/");
  // The moved file is listed first because keys sort by byte, and 'L' comes before 'd'.
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{atLength(1024) + "/" + below, "d/a.txt", "d/b.txt"}));
}

// The move comes first so that the PUT can go to the new key. The service move keeps the etag, so
// the caller's base is still the right condition there. A change of case only is no collision,
// since the name in the way is the item's own.
TEST_F(DriveSyncModify, ARenameReachesTheServerBeforeTheNewContents) {
  const std::string base = etagAt("d/a.txt");
  auto modified = engine->modify(idOf("d/a.txt"), base, Change{.name = "A.txt", .contents = localFile("new")}, {}, {});
  EXPECT_EQ(modified.item.path, "d/A.txt");
  EXPECT_FALSE(modified.fetchContent);
  EXPECT_EQ(contentAt("d/A.txt"), "new");
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"d/A.txt", "d/b.txt"}));
  // Empty filters take every request except the probes; a probe's PUT could otherwise be taken for
  // the content write.
  auto log = matching("", "", "");
  auto move = std::find_if(log.begin(), log.end(), [](const FakeDriveRequest& r) { return r.hasQuery("move"); });
  auto put = std::find_if(log.begin(), log.end(), [](const FakeDriveRequest& r) { return r.method == "PUT"; });
  // These must stop the test, because `put` is dereferenced below.
  ASSERT_NE(move, log.end());
  ASSERT_NE(put, log.end());
  EXPECT_LT(move - log.begin(), put - log.begin());
  EXPECT_EQ(put->header("if-match"), "\"" + base + "\"");
}

// The held PUT keeps the edit running while the rename is asked for. If both ran at once, the
// rename could move the object away from under the edit's key.
TEST_F(DriveSyncModify, TwoRequestsForOneItemRunOneAfterTheOther) {
  const std::string id = idOf("d/a.txt");
  auto hold = std::make_shared<testsupport::FakeDriveHold>();
  drive.addFault(FakeDriveFault::holdAt(hold).on("PUT"));
  auto edit = std::async(std::launch::async, [&] {
    // Only this thread calls localFile, whose file counter has no lock.
    return engine->modify(id, etagAt("d/a.txt"), Change{.contents = localFile("edited")}, {}, {});
  });
  ASSERT_TRUE(hold->waitForArrivals(1));
  auto rename = std::async(std::launch::async, [&] {
    return engine->modify(id, std::nullopt, Change{.name = "renamed.txt"}, {}, {});
  });
  // The rename waits for the edit: it has neither journaled nor sent anything.
  EXPECT_EQ(rename.wait_for(200ms), std::future_status::timeout);
  EXPECT_FALSE(state->pendingRename(id));
  EXPECT_EQ(count("POST", "", "move"), 0u);
  // Must come before edit.get(), which would otherwise wait for an answer that is still held.
  // get() also rethrows what the thread threw, so a failed request fails the test.
  hold->release();
  EXPECT_FALSE(edit.get().fetchContent);
  EXPECT_EQ(rename.get().item.path, "d/renamed.txt");
  EXPECT_EQ(bucketFiles(), (std::vector<std::string>{"d/b.txt", "d/renamed.txt"}));
  // The edit was written to d/a.txt first, and the rename then carried the new contents along.
  EXPECT_EQ(contentAt("d/renamed.txt"), "edited");
}

}  // namespace
}  // namespace VabeKit::writetest
