// Creating items and adopting existing ones, over the fake Drive endpoint.
#include <atomic>

#include "DriveSyncWriteFixture.h"

namespace VabeKit::writetest {
namespace {

using Kind = DriveSyncError::Kind;

// Adds nothing to WriteFixture: a test that needs objects on the Drive puts them there itself, and
// calls prime() where the engine must know them beforehand.
class DriveSyncCreate : public WriteFixture {};

TEST_F(DriveSyncCreate, AFolderStaysLocalUntilAFileIsStoredBeneathIt) {
  DriveItem docs = engine->create({.parentId = "", .name = "Docs", .isFolder = true}, std::nullopt, {}, {});
  EXPECT_EQ(docs.path, "Docs/");
  EXPECT_TRUE(docs.isLocalOnly);
  // An object store knows keys, not folders, so an empty folder is a local row and nothing is sent
  // for it.
  EXPECT_TRUE(drive.requests().empty());

  auto contents = localFile("hello");
  DriveItem file = engine->create({.parentId = docs.id, .name = "a.txt", .isFolder = false}, contents, {}, {});
  EXPECT_EQ(file.path, "Docs/a.txt");
  EXPECT_EQ(file.size, 5);
  EXPECT_EQ(file.mimeType, "application/octet-stream");
  EXPECT_EQ(contentAt("Docs/a.txt"), "hello");
  EXPECT_EQ(file.etag, drive.object("Docs/a.txt")->etag);
  // The key Docs/a.txt now implies the folder on the Drive, so storing the file also clears the
  // flag on its parent's row.
  EXPECT_FALSE(row("Docs/").isLocalOnly);
  auto puts = requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // If-None-Match with * makes the store refuse the PUT when the key exists, so a file added
  // elsewhere in the meantime is not overwritten.
  EXPECT_EQ(puts[0].header("if-none-match"), "*");
  EXPECT_TRUE(pendingIds().empty());
}

TEST_F(DriveSyncCreate, UploadsInOnePutOrInParts) {
  struct Case {
    std::size_t bytes;
    std::size_t partUploads;
  };
  // Ten bytes go up in one plain PUT, which has no partNumber and counts as 0. Three full parts
  // and a rest of 100 bytes make 4.
  for (const Case c : {Case{10, 0}, Case{3 * kPartSize + 100, 4}}) {
    drive.clearRequests();
    std::string bytes(c.bytes, 'x');
    // With a period of 23, parts begin with different letters unless the part size is a multiple
    // of 23, so parts joined in the wrong order would show.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
    const std::string name = "file-" + std::to_string(c.bytes) + ".bin";
    // Holds the last value reported, which must be the whole size: progress is a running total,
    // not the size of the latest part.
    std::atomic<std::int64_t> reported{0};
    DriveItem file = engine->create({.parentId = "", .name = name, .mimeType = "application/x-test"},
                                    localFile(bytes), [&](std::int64_t done) { reported = done; }, {});
    EXPECT_EQ(contentAt(name), bytes);
    EXPECT_EQ(file.size, std::int64_t(c.bytes));
    EXPECT_EQ(file.mimeType, "application/x-test");
    EXPECT_EQ(file.etag, drive.object(name)->etag);
    EXPECT_EQ(reported, std::int64_t(c.bytes));
    EXPECT_EQ(count("PUT", "", "partNumber"), c.partUploads) << c.bytes;
    EXPECT_EQ(count("POST", "", "uploads"), c.partUploads ? 1u : 0u);
  }
  // An upload that was begun but not completed would still be listed here.
  EXPECT_TRUE(drive.openUploads().empty());
}

TEST_F(DriveSyncCreate, SiblingsDecideBeforeAnyRequest) {
  drive.putObject("Docs/x.txt", "x");
  drive.putObject("docs2/x.txt", "x");
  drive.putObject("A.TXT", "a");
  prime();
  // Drops the requests prime() made, so that the check at the end sees those of the creates alone.
  drive.clearRequests();

  // The same folder comes back unchanged.
  DriveItem same = engine->create({.parentId = "", .name = "Docs", .isFolder = true}, std::nullopt, {}, {});
  EXPECT_EQ(same, row("Docs/"));

  struct Case {
    const char* name;
    bool folder;
    const char* occupant;
  };
  // Letter case and kind are both ignored when names are compared: a.txt meets A.TXT whether a
  // file or a folder is wanted, and the file docs meets the folder Docs/. The error carries the
  // occupant's row under its own spelling.
  for (const Case c : {Case{"DOCS2", true, "docs2/"}, Case{"a.txt", true, "A.TXT"}, Case{"a.txt", false, "A.TXT"},
                       Case{"docs", false, "Docs/"}}) {
    auto failure = failureOf([&] {
      engine->create({.parentId = "", .name = c.name, .isFolder = c.folder}, localFile("z"), {}, {});
    });
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->kind(), Kind::collision) << c.name;
    EXPECT_EQ(failure->occupant(), row(c.occupant)) << c.name;
  }
  EXPECT_TRUE(drive.requests().empty());
}

TEST_F(DriveSyncCreate, RefusalsAndMissingParents) {
  // Serves below as a parent that exists but is no folder, which gets the same answer as an
  // unknown id.
  auto file = engine->create({.parentId = "", .name = "f.txt"}, localFile("f"), {}, {});
  struct Case {
    DriveSync::NewItem item;
    bool contents;
    DriveSyncError error;
  };
  const Case cases[] = {
      {{.parentId = "", .name = "App.app", .isFolder = false, .isPackage = true}, true,
       DriveSyncError::excluded("packages stay on this Mac")},
      {{.parentId = "dir:nowhere/", .name = "x"}, true, DriveSyncError::noSuchItem()},
      {{.parentId = file.id, .name = "x"}, true, DriveSyncError::noSuchItem()},
      {{.parentId = "", .name = "new.txt"}, false, DriveSyncError::failed("no contents to upload")},
  };
  drive.clearRequests();
  for (const Case& c : cases) {
    auto failure = failureOf([&] {
      engine->create(c.item, c.contents ? std::optional(localFile("x")) : std::nullopt, {}, {});
    });
    ASSERT_TRUE(failure) << c.item.name;
    EXPECT_EQ(*failure, c.error) << c.item.name;
  }
  // The name rules come before the package rule.
  auto refused = failureOf([&] {
    engine->create({.parentId = "", .name = "a/b", .isPackage = true}, localFile("x"), {}, {});
  });
  ASSERT_TRUE(refused);
  // Both rules answer with the kind excluded, so the text alone tells which of them spoke.
  EXPECT_EQ(refused->kind(), Kind::excluded);
  EXPECT_NE(refused->text(), "packages stay on this Mac");
  EXPECT_TRUE(drive.requests().empty());
}

TEST_F(DriveSyncCreate, ANameTakenOnTheServerIsLearned) {
  // Put there without prime(), so no local row warns of it: the create gets as far as its PUT, and
  // the store's refusal makes the engine look up the occupant, store its row and mark it pending.
  drive.putObject("taken.txt", "theirs");
  auto failure = failureOf([&] { engine->create({.parentId = "", .name = "taken.txt"}, localFile("mine"), {}, {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::collision);
  ASSERT_TRUE(failure->occupant());
  EXPECT_EQ(failure->occupant()->etag, drive.object("taken.txt")->etag);
  EXPECT_EQ(contentAt("taken.txt"), "theirs");
  EXPECT_TRUE(pendingIds().contains(idOf("taken.txt")));
}

TEST_F(DriveSyncCreate, AccessDeniedIsNoCollision) {
  // A 403 says nothing about whether the name is taken. The server's message becomes the error's
  // text, the PUT is not repeated and no row is left behind.
  drive.addFault(FakeDriveFault::error(403, "AccessDenied", "no writes here").on("PUT", "/docs/a.txt"));
  auto failure = failureOf([&] { engine->create({.parentId = "", .name = "a.txt"}, localFile("a"), {}, {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, DriveSyncError::failed("no writes here"));
  EXPECT_EQ(count("PUT"), 1u);
  EXPECT_TRUE(storedPaths().empty());
}

TEST_F(DriveSyncCreate, NamesAreStoredComposed) {
  // The name arrives as e followed by the combining accent U+0301 and is stored with the single
  // character U+00E9, so both spellings lead to one key.
  DriveItem file = engine->create({.parentId = "", .name = "cafe\u0301.txt"}, localFile("c"), {}, {});
  EXPECT_EQ(file.path, "caf\u00e9.txt");
  EXPECT_TRUE(drive.object("caf\u00e9.txt"));
  EXPECT_EQ(engine->reimported({.parentId = "", .name = "cafe\u0301.txt"}), file);
  // Unlike the collision check in create, this lookup respects letter case, and an unknown parent
  // gives an empty answer instead of an error.
  EXPECT_EQ(engine->reimported({.parentId = "", .name = "CAF\u00c9.txt"}), std::nullopt);
  EXPECT_EQ(engine->reimported({.parentId = "dir:none/", .name = "caf\u00e9.txt"}), std::nullopt);
  // A name that is not UTF-8 is no other name, least of all the one its bytes would be repaired to.
  DriveItem replaced = engine->create({.parentId = "", .name = "caf\uFFFD.txt"}, localFile("r"), {}, {});
  // This row has to exist, or a lookup that wrongly repaired the next name would find nothing and
  // go unnoticed.
  EXPECT_EQ(engine->reimported({.parentId = "", .name = "caf\uFFFD.txt"}), replaced);
  EXPECT_EQ(engine->reimported({.parentId = "", .name = "caf\xE9.txt"}), std::nullopt);
}

TEST_F(DriveSyncCreate, AdoptionKeepsDifferentLocalBytesAsAConflictCopy) {
  drive.putObject("r/report.docx", "server");
  prime();
  const DriveItem item = row("r/report.docx");
  drive.clearRequests();

  // The flag in the answer asks for the content to be fetched: not for a folder, yes when there
  // are no local bytes, and no when the local bytes equal the server's. None of the three needs a
  // request.
  EXPECT_EQ(engine->adopt(row("r/"), localFile("x"), std::nullopt, {}), (DriveSync::Modified{row("r/"), false}));
  EXPECT_EQ(engine->adopt(item, std::nullopt, std::nullopt, {}), (DriveSync::Modified{item, true}));
  EXPECT_EQ(engine->adopt(item, localFile("server"), std::nullopt, {}), (DriveSync::Modified{item, false}));
  EXPECT_TRUE(drive.requests().empty());

  // With different bytes the server's version keeps the name and is to be fetched, while the local
  // bytes go up under a new name.
  const DriveSync::Modified adopted = engine->adopt(item, localFile("mine"), "application/x-docx", {});
  EXPECT_EQ(adopted.item, item);
  EXPECT_TRUE(adopted.fetchContent);
  std::vector<std::string> files = bucketFiles();
  ASSERT_EQ(files.size(), 2u);
  const std::string copy = files[0] == "r/report.docx" ? files[1] : files[0];
  // The answer names the copy that holds this Mac's bytes.
  ASSERT_TRUE(adopted.conflictCopy);
  EXPECT_EQ(adopted.conflictCopy->path, copy);
  EXPECT_TRUE(copy.starts_with("r/report (conflicted copy ")) << copy;
  EXPECT_TRUE(copy.ends_with(").docx")) << copy;
  EXPECT_EQ(contentAt(copy), "mine");
  EXPECT_EQ(drive.object(copy)->contentType, "application/x-docx");
  EXPECT_EQ(contentAt("r/report.docx"), "server");
  // The caller asked about the original, so the copy is also marked pending as an item of its own.
  EXPECT_TRUE(pendingIds().contains(idOf(copy)));
}

TEST_F(DriveSyncCreate, ConflictCopyNamesRunOut) {
  drive.putObject("n.txt", "server");
  prime();
  drive.clearRequests();
  // A 412 means that the candidate name is taken, so the engine tries another one, and gives up
  // after 20 refused PUTs.
  drive.addFault(FakeDriveFault::error(412, "PreconditionFailed").on("PUT", "/docs/n (*").repeat(20));
  auto failure = failureOf([&] { engine->adopt(row("n.txt"), localFile("mine"), std::nullopt, {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, DriveSyncError::failed("no free name for a conflict copy of n.txt"));
  EXPECT_EQ(count("PUT"), 20u);

  // A refusal that says nothing about the name ends at once.
  drive.clearRequests();
  drive.addFault(FakeDriveFault::error(403, "AccessDenied").on("PUT", "/docs/n (*").repeat(0));
  failure = failureOf([&] { engine->adopt(row("n.txt"), localFile("mine"), std::nullopt, {}); });
  drive.clearFaults();
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, DriveSyncError::failed("access denied"));
  EXPECT_EQ(count("PUT"), 1u);
  // Neither round left a copy behind, and the server's file is still there.
  EXPECT_EQ(bucketFiles(), std::vector<std::string>{"n.txt"});
}

}  // namespace
}  // namespace VabeKit::writetest
