/*
 * Checks how organization and bucket names become domain identifiers, folder paths and files, and
 * how the stored config is saved, loaded and refused. The identifier and path tests work on text
 * alone; the others use real temporary folders and read names, modes and contents back from disk.
 * Removal tests keep a second SQLite connection open inside an inner block, so the end of that
 * block is what lets the next removal take the database. Config tests share a fixture that can lay
 * down arbitrary text where saveTo would write, which is how damaged files reach loadFrom.
 */
#include "VabeKit/domain/DriveDomain.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "VabeKit/model/DriveSyncStateTesting.h"
#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
namespace fs = std::filesystem;
using testsupport::modeOf;

namespace {

// A bucket may hold slashes of its own but an organization may not: "org/b/c" gives "org" and
// "b/c", not "org/b" and "c". A side with nothing in it gives nullopt instead of a half-filled
// result.
TEST(DriveDomainID, ParseSplitsAtTheFirstSlashAndNeedsBothSides) {
  struct Case {
    std::string identifier;
    std::optional<DriveDomainID::Parsed> expected;
  };
  const Case cases[] = {
      {"org/bucket", DriveDomainID::Parsed{"org", "bucket"}},
      {"org/b/c", DriveDomainID::Parsed{"org", "b/c"}},
      {"org/b/", DriveDomainID::Parsed{"org", "b/"}},
      {"org/", std::nullopt},
      {"/bucket", std::nullopt},
      {"/", std::nullopt},
      {"orgbucket", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveDomainID::parse(c.identifier), c.expected) << c.identifier;
}

TEST(DriveDomainID, MakeThenParseGivesTheSameParts) {
  // Only the first entry names its type, and the braced ones take theirs from it. No organization
  // here has a slash, since parse would cut the name there and the round trip would fail.
  for (auto [org, bucket] : {std::pair{"org_1", "photos"}, {"o", "a b/c"}, {"ÄÖ", "日本"}}) {
    EXPECT_EQ(DriveDomainID::make(org, bucket), std::string(org) + "/" + bucket);
    EXPECT_EQ(DriveDomainID::parse(DriveDomainID::make(org, bucket)), (DriveDomainID::Parsed{org, bucket}));
  }
}

// The bare organization matches as a whole; any other identifier needs both sides of the slash, so
// "org/" is refused although it begins with the right name. Comparing beginnings alone would let
// in "orgX/bucket".
TEST(DriveDomainID, Belongs) {
  struct Case {
    std::string identifier;
    bool expected;
  };
  const Case cases[] = {
      {"org", true},        // the older one-domain-per-organization form
      {"org/bucket", true},
      {"org/a/b", true},
      {"orgX/bucket", false},  // another organization with the same beginning
      {"orgX", false},
      {"org/", false},
      {"other/bucket", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveDomainID::belongs(c.identifier, "org"), c.expected) << c.identifier;
}

TEST(DriveDomainID, DisplayName) {
  // The second argument is the user's own bucket, if it is known. The short name appears only when
  // the two are equal; an unknown own bucket is treated like a different one, so the bucket is
  // then spelled out.
  EXPECT_EQ(DriveDomainID::displayName("mine", std::string("mine")), "Quillmere");
  EXPECT_EQ(DriveDomainID::displayName("team", std::string("mine")), "Quillmere (team)");
  EXPECT_EQ(DriveDomainID::displayName("team", std::nullopt), "Quillmere (team)");
}

// Replacement counts Unicode scalars, not bytes and not visible characters: the emoji with its
// modifier shows as one sign and takes eight bytes, but is two scalars and so gives two
// underscores. Dots, hyphens and underscores pass as they are.
TEST(DriveDomainFiles, SafeKeepsLettersMarksNumbersAndReplacesEveryOtherScalar) {
  struct Case {
    std::string name, expected;
  };
  // The length 3 carries the zero byte into the string, where a plain literal would end at it. The
  // literal after \xFF is split so that the b is not read as a further hex digit. "..." stays
  // because it is an ordinary file name, unlike "." and "..".
  const Case cases[] = {
      {"Org-01_a.b", "Org-01_a.b"},
      {"a b", "a_b"},
      {"a/b", "a_b"},
      {"a\tb+c@d", "a_b_c_d"},
      {std::string("a\0b", 3), "a_b"},
      {"Ünïcødé", "Ünïcødé"},
      {"e\xCC\x81", "e\xCC\x81"},   // "e" and a combining acute accent
      {"日本語Ωж", "日本語Ωж"},
      {"٣Ⅻ½", "٣Ⅻ½"},                 // decimal, letter-like and other numbers
      {"👍🏽", "__"},                   // an emoji and its skin-tone modifier
      {"a\xFF" "b", "a_b"},             // not UTF-8
      {".a", ".a"},
      {"...", "..."},
      // Names that would leave the organization's folder.
      {"", "_"},
      {".", "_"},
      {"..", "__"},
      {"/", "_"},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveDomainFiles::safe(c.name), c.expected) << c.name;
}

TEST(DriveDomainFiles, PathsStayInsideTheOrganizationFolder) {
  const fs::path container = "/c";
  const fs::path root = "/c/Library/Application Support/Drive";
  EXPECT_EQ(DriveDomainFiles::root(container), root);

  DriveDomainFiles files(container, "org 1");
  EXPECT_EQ(files.directory, root / "org_1");
  EXPECT_EQ(files.config(), root / "org_1" / "domain.json");
  EXPECT_EQ(files.credential(), root / "org_1" / "credential.json");
  EXPECT_EQ(files.state("a b"), root / "org_1" / "state-a_b.sqlite");
  EXPECT_EQ(files, DriveDomainFiles(container, "org/1"));  // both made safe alike

  // The path is normalized before its parent is taken because a remaining ".." would deceive the
  // check: the parent of "Drive/.." as plain text is still "Drive", although the folder meant lies
  // one level higher.
  for (const char* org : {"", ".", "..", "../x", "./"}) {
    DriveDomainFiles escaping(container, org);
    EXPECT_EQ(escaping.directory.lexically_normal().parent_path(), root) << org;
  }
}

TEST(DriveDomainFiles, WriteOwnerOnlyMakesPrivateFoldersAndFileWhateverTheUmask) {
  // The masks take away nothing, writing by group and others, and everything. Under 0777 a file
  // created with 0600 comes out as 0000, so the expected modes cannot come from the creation mode
  // alone.
  for (mode_t mask : {0000, 0022, 0777}) {
    // Made before the mask is set, so the test's own folder gets its usual mode; under 0777 it
    // could end up with no access at all.
    testsupport::TemporaryFolder container;
    testsupport::ScopedUmask umask(mask);
    DriveDomainFiles files(container.path(), "org");

    DriveDomainFiles::writeOwnerOnly(dataFromString("first"), files.config());
    // The second write meets a file that is already there, so replacing is covered as well as
    // creating, and the mode is checked after the replacement.
    DriveDomainFiles::writeOwnerOnly(dataFromString("second"), files.config());

    EXPECT_EQ(testsupport::TemporaryFolder::read(files.config()), "second");
    EXPECT_EQ(modeOf(files.config()), 0600u) << "umask " << mask;
    // Climbs through org, Drive, Application Support and Library, the four folders the first write
    // had to make. The container is left out because it was there before.
    for (fs::path folder = files.directory; folder != container.path(); folder = folder.parent_path())
      EXPECT_EQ(modeOf(folder), 0700u) << folder << ", umask " << mask;
    EXPECT_EQ(std::distance(fs::directory_iterator(files.directory), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
  }
}

TEST(DriveDomainFiles, WriteOwnerOnlyLeavesExistingFoldersAlone) {
  testsupport::TemporaryFolder container;
  // With no mask at all, the 0600 checked below must come from the write itself.
  testsupport::ScopedUmask umask(0);
  DriveDomainFiles files(container.path(), "org");
  fs::create_directories(files.directory);
  // 0750 differs from the 0700 given to new folders, so a write that set the mode on every folder
  // along the path would show here.
  fs::permissions(files.directory, fs::perms(0750));

  DriveDomainFiles::writeOwnerOnly(dataFromString("x"), files.credential());

  EXPECT_EQ(modeOf(files.directory), 0750u);
  EXPECT_EQ(modeOf(files.credential()), 0600u);
}

TEST(DriveDomainFiles, FailedWriteKeepsTheTargetAndLeavesNoTemporaryFile) {
  testsupport::TemporaryFolder container;
  DriveDomainFiles files(container.path(), "org");
  // The inner folder matters: an empty folder would be a weaker obstacle, while a filled one also
  // lets the test see that the target's contents survived.
  fs::create_directories(files.config() / "occupied");  // a folder that rename cannot replace

  EXPECT_THROW(DriveDomainFiles::writeOwnerOnly(dataFromString("{}"), files.config()), fs::filesystem_error);

  EXPECT_TRUE(fs::is_directory(files.config() / "occupied"));
  // The one entry left is the folder named domain.json; a leftover temporary file would make it
  // two.
  EXPECT_EQ(std::distance(fs::directory_iterator(files.directory), fs::directory_iterator()), 1);
}

TEST(DriveDomainFiles, RemoveStoreRemovesEachCompanionThatExists) {
  testsupport::TemporaryFolder folder;
  // The sets run from a database with both companions down to nothing at all, so a missing
  // companion, or a missing database, must not count as a failure.
  for (std::vector<std::string> present : {std::vector<std::string>{"", "-wal", "-shm"}, {"", "-shm"}, {""}, {}}) {
    const fs::path database = folder / "state-b.sqlite";
    // Bytes SQLite cannot read as a database go as a database does.
    for (const auto& suffix : present) folder.write("state-b.sqlite" + suffix, "x");
    // This name only begins like the database's, so removal has to go by exact names and not by a
    // pattern.
    folder.write("state-b.sqlite-other", "kept");

    DriveDomainFiles::removeStore(database);

    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(database.string() + suffix)) << suffix;
    EXPECT_TRUE(fs::exists(folder / "state-b.sqlite-other"));
  }
}

TEST(DriveDomainFiles, RemoveStoreLeavesADatabaseACallHoldsAndCompanionsWithoutOne) {
  testsupport::TemporaryFolder folder;
  const fs::path database = folder / "state-b.sqlite";
  DriveSyncState::make(database)->upsertFile({.path = "a.txt", .etag = "e", .size = 1});
  {
    // A host call or an extension still at work on the bucket.
    statetesting::RawDatabase call(database);
    // SQLite takes no lock just by opening. After this first read a connection to a WAL database
    // keeps a shared lock until it closes, even with no statement running, and that is how the
    // removal can tell it is in use.
    call.exec("SELECT count(*) FROM items");
    DriveDomainFiles::removeStore(database);
    EXPECT_TRUE(fs::exists(database));
    EXPECT_EQ(call.column("SELECT path FROM items"), std::vector<std::string>{"a.txt"});
  }
  // The connection closed with the block, so the very same call now succeeds. The earlier one had
  // simply left everything in place, without throwing.
  DriveDomainFiles::removeStore(database);
  EXPECT_FALSE(fs::exists(database));

  // Companions without their database may be a new database's, made meanwhile.
  folder.write("state-b.sqlite-shm", "x");
  // The database file decides: when it is absent, its companions stay.
  DriveDomainFiles::removeStore(database);
  EXPECT_TRUE(fs::exists(folder / "state-b.sqlite-shm"));
}

TEST(DriveDomainFiles, RemoveFolderKeepsOnlyADatabaseACallHoldsUntilALaterRemoval) {
  testsupport::TemporaryFolder container;
  const DriveDomainFiles files(container.path(), "org");
  DriveDomainFiles::writeOwnerOnly(dataFromString("{}"), files.config());
  DriveDomainFiles::writeOwnerOnly(dataFromString("{}"), files.credential());
  DriveDomainFiles::writeOwnerOnly(dataFromString("{}"), files.directory / "host-a.json");
  // Each store lives only for its own statement, so nobody holds b when the folder is removed, and
  // a is held only by the connection opened below.
  for (const char* bucket : {"a", "b"}) DriveSyncState::make(files.state(bucket))->upsertFile({.path = "x", .etag = "e", .size = 1});
  {
    statetesting::RawDatabase call(files.state("a"));
    // Leaves a write transaction open, with its row not yet committed, across the removal. Had any
    // of the three files gone, the COMMIT below could not bring that row to a later reader.
    call.exec("BEGIN IMMEDIATE; INSERT INTO pending(id) VALUES('file:x')");
    DriveDomainFiles::removeFolder(files.directory);
    EXPECT_EQ(testsupport::TemporaryFolder::namesIn(files.directory),
              (std::set<std::string>{"state-a.sqlite", "state-a.sqlite-shm", "state-a.sqlite-wal"}));
    call.exec("COMMIT");
  }
  // This connection is a temporary that closes at the end of the statement. Kept in a variable, it
  // would hold the database and the next removal would leave the folder standing.
  EXPECT_EQ(statetesting::RawDatabase(files.state("a")).column("SELECT id FROM pending"), std::vector<std::string>{"file:x"});
  DriveDomainFiles::removeFolder(files.directory);
  EXPECT_FALSE(fs::exists(files.directory));
}

class DriveDomainConfigTest : public ::testing::Test {
 protected:
  testsupport::TemporaryFolder container;
  DriveDomainFiles files{container.path(), "org"};

  // Writes the text as it is, without going through saveTo, so that a test can lay down damaged or
  // foreign JSON. The path is made relative because the container adds its own path in front.
  fs::path write(const std::string& contents) const {
    fs::create_directories(files.directory);
    return container.write(fs::relative(files.config(), container.path()).string(), contents);
  }
};

TEST_F(DriveDomainConfigTest, SavesSortedPrettyJSONAndLoadsItBack) {
  // The configs differ only in actsAs and are saved to the same path in turn, so the second save
  // also shows that the first one's user is gone from the file and not merged in.
  const DriveDomainConfig configs[] = {
      {"https://drive.example/", "org", "AK1", std::string("user_1")},
      {"https://drive.example/", "org", "AK1", std::nullopt},
  };
  for (const auto& config : configs) {
    config.saveTo(files.config());
    EXPECT_EQ(DriveDomainConfig::loadFrom(files.config()), config);

    const std::string text = testsupport::TemporaryFolder::read(files.config());
    EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";
    EXPECT_LT(text.find("\"accessKeyId\""), text.find("\"endpoint\""));
    EXPECT_LT(text.find("\"endpoint\""), text.find("\"orgId\""));
    EXPECT_EQ(text.find("actsAs") != std::string::npos, config.actsAs.has_value());
  }
}

TEST_F(DriveDomainConfigTest, ReadsActsAsWhenPresentAndNotNullAndDropsUnknownKeysOnSave) {
  // A null actsAs reads the same as a missing one, and the extra key does not stop the load.
  write(R"({"endpoint":"e","orgId":"o","accessKeyId":"k","actsAs":null,"extra":1})");
  auto loaded = DriveDomainConfig::loadFrom(files.config());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (DriveDomainConfig{"e", "o", "k", std::nullopt}));

  loaded->saveTo(files.config());
  // Compared as parsed JSON, so only keys and values count here and not layout or order.
  auto saved = nlohmann::json::parse(testsupport::TemporaryFolder::read(files.config()));
  EXPECT_EQ(saved, nlohmann::json::parse(R"({"endpoint":"e","orgId":"o","accessKeyId":"k"})"));
}

TEST_F(DriveDomainConfigTest, MissingFileIsNoConfig) {
  // A missing file is a normal state and gives nullopt, even when its folder is missing too. A
  // path that exists but cannot be read throws instead.
  EXPECT_EQ(DriveDomainConfig::loadFrom(files.config()), std::nullopt);
  EXPECT_EQ(DriveDomainConfig::loadFrom(container / "no-folder" / "domain.json"), std::nullopt);
}

TEST_F(DriveDomainConfigTest, EachDamageHasItsOwnErrorNamingTheFileNotItsContents) {
  using Kind = DriveDomainDataError::Kind;
  struct Case {
    std::string contents;
    Kind kind;
    std::string key;
    // Positions count from 1, and 0 means that none is given. Text that breaks off is reported one
    // past its end, so 21 characters give column 22. A stray character is reported where it
    // stands, the x at 25. A number too large is reported at its last digit: 12345e999 runs from
    // column 6 to 14.
    std::size_t line = 0, column = 0;
  };
  // "hunter2" stands for anything private a damaged file might hold.
  const Case cases[] = {
      {"", Kind::empty, ""},
      {"{\"endpoint\": \"hunter2", Kind::endsEarly, "", 1, 22},
      {"{\n  \"endpoint\": \"hunter2\" x\n}", Kind::invalidJSON, "", 2, 25},
      {"[\"hunter2\"]", Kind::notAnObject, ""},
      // a number beyond a double's range: the library's own text would quote it
      {"{\"endpoint\":\"hunter2\",\n\"n\": 12345e999}", Kind::numberTooLarge, "", 2, 14},
      {"-98765e99999", Kind::numberTooLarge, "", 1, 12},
      {R"({"endpoint":"hunter2","accessKeyId":"k"})", Kind::missingKey, "orgId"},
      {R"({"endpoint":7,"orgId":"hunter2","accessKeyId":"k"})", Kind::notAString, "endpoint"},
      {R"({"endpoint":"e","orgId":"o","accessKeyId":"hunter2","actsAs":1})", Kind::notAString, "actsAs"},
  };
  const std::string source = DriveDomainJSON::sourceOfFile(files.config());
  for (const auto& c : cases) {
    write(c.contents);
    try {
      DriveDomainConfig::loadFrom(files.config());
      // Does not return as FAIL would, so the remaining cases still run.
      ADD_FAILURE() << "loaded: " << c.contents;
    } catch (const DriveDomainDataError& error) {
      EXPECT_EQ(std::tuple(error.kind(), error.key(), error.line(), error.column()),
                std::tuple(c.kind, c.key, c.line, c.column))
          << error.what();
      EXPECT_EQ(error.source(), source);
      EXPECT_NE(std::string(error.what()).find(files.config().string()), std::string::npos);
      EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos);
      // Both oversized numbers contain "e999", so this shows that the message quotes no number
      // from the file either.
      EXPECT_EQ(std::string(error.what()).find("e999"), std::string::npos);
    }
  }
}

TEST_F(DriveDomainConfigTest, UnreadableFileIsAFileSystemError) {
  // A folder in the file's place exists but cannot be read as a file; it must be taken neither for
  // a missing config nor for damaged JSON.
  fs::create_directories(files.config());
  EXPECT_THROW(DriveDomainConfig::loadFrom(files.config()), fs::filesystem_error);
}

TEST_F(DriveDomainConfigTest, TextThatIsNotUTF8CannotBeSaved) {
  // The byte 0xFF occurs nowhere in valid UTF-8, so the field cannot be written as JSON text.
  DriveDomainConfig config{"e", "o", "k\xFF", std::nullopt};
  try {
    config.saveTo(files.config());
    ADD_FAILURE() << "saved";
  } catch (const DriveDomainDataError& error) {
    EXPECT_EQ(error.kind(), DriveDomainDataError::Kind::notEncodable);
    EXPECT_EQ(error.key(), "accessKeyId");
  }
  // Encoding fails before anything reaches the target, so no empty or partial domain.json is left
  // to be found by a later load.
  EXPECT_FALSE(fs::exists(files.config()));
}

}  // namespace
