/*
 * Checks the path rules that decide how sync may write, with plain values in and out and no server
 * or database. Paths are strings in which a folder ends with a slash, so prefix checks stop at
 * whole names, and canonically equivalent Unicode spellings count as the same path while letter
 * case still matters. Each test stands alone and shares no state with the others. Together they
 * cover renames, folder moves, path lengths, conflict copy names and folder deletion.
 */
#include "VabeKit/sync/DriveSyncWriteRules.h"

#include <gtest/gtest.h>

#include <string>

#include "VabeKit/model/DriveConflictRule.h"

namespace VabeKit {
namespace {

namespace Rules = DriveSyncWriteRules;

TEST(DriveSyncWriteRules, RenamesAroundAPath) {
  struct Case {
    // The order matters when reading a row: first the path being renamed, then the one asked
    // about. True means the two are equal or one holds the other.
    const char* target;
    const char* path;
    bool around;
  };
  const Case cases[] = {
      {"b/", "b/", true},              // the folder itself
      {"b/", "b/x.txt", true},         // inside the target folder
      {"b/", "b/c/", true},
      {"b/x.txt", "b/x.txt", true},    // the file itself
      {"b/x.txt", "b/", true},         // a folder holding the target
      {"b/c/x.txt", "b/", true},
      {"b/x.txt", "b/x.txt2", false},
      {"b/", "bb/x.txt", false},
      {"b/x.txt", "", false},          // the root settles nothing
      {"b/", "", false},
      {"a/", "b/", false},
      {"b/x.txt", "B/", false},        // case counts
      {"caf\u00e9/", "cafe\u0301/x", true},  // canonically equivalent
      {"cafe\u0301.txt", "caf\u00e9.txt", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rules::isAround(c.target, c.path), c.around) << c.target << " around " << c.path;
}

TEST(DriveSyncWriteRules, FolderMovesIntoItself) {
  EXPECT_TRUE(Rules::movesIntoItself("a/", "a/b/"));
  EXPECT_TRUE(Rules::movesIntoItself("a/", "a/b/c/"));
  EXPECT_TRUE(Rules::movesIntoItself("caf\u00e9/", "cafe\u0301/x/"));
  // The source itself is not inside itself, so a move to the same path is not refused by this
  // rule.
  EXPECT_FALSE(Rules::movesIntoItself("a/", "a/"));
  EXPECT_FALSE(Rules::movesIntoItself("a/", "ab/"));
  EXPECT_FALSE(Rules::movesIntoItself("a/b/", "a/"));
  EXPECT_FALSE(Rules::movesIntoItself("a/", "A/b/"));
  EXPECT_FALSE(Rules::movesIntoItself("a.txt", "a.txt/b"));  // files hold nothing
}

TEST(DriveSyncWriteRules, LongestPathCountsFilesOnly) {
  std::vector<DriveItem> rows{{.path = "a/x.txt"}, {.path = "a/sub/longer.txt"}, {.path = "a/deep/er/", .isFolder = true}};
  // The old prefix is swapped before measuring: the 16 bytes of "a/sub/longer.txt" lose 2 and gain
  // 4, giving 18.
  EXPECT_EQ(Rules::longestPathAfterMove(rows, "a/", "bbb/"), std::int64_t(std::string("bbb/sub/longer.txt").size()));
  // This is the case that proves folders are skipped: counted, this one would give over 2000
  // instead of 0.
  EXPECT_EQ(Rules::longestPathAfterMove({{.path = "a/e/", .isFolder = true}}, "a/", std::string(2000, 'x')), 0);
  EXPECT_EQ(Rules::longestPathAfterMove({}, "a/", "b/"), 0);
}

TEST(DriveSyncWriteRules, ConflictCopyPathsStayWithinTheLongestPath) {
  const auto date = platform::dateFromSeconds(1741338300);  // 2025-03-07 09:05 UTC
  // A fixed zone keeps the stamp the same on machines set to other time zones.
  const auto utc = platform::TimeZone::gmt();
  // Copy number 1 is left out of the name; later numbers follow the time.
  EXPECT_EQ(Rules::conflictCopyPath("a/", "report.docx", date, 1, utc), "a/report (conflicted copy 2025-03-07 0905).docx");
  EXPECT_EQ(Rules::conflictCopyPath("a/", "report.docx", date, 3, utc),
            "a/report (conflicted copy 2025-03-07 0905 3).docx");
  // An empty parent adds no leading slash, and the decomposed name comes out composed.
  EXPECT_EQ(Rules::conflictCopyPath("", "cafe\u0301.txt", date, 1, utc), "caf\u00e9 (conflicted copy 2025-03-07 0905).txt");

  // A parent near the limit: the base gives way, the stamp and extension stay.
  for (std::size_t parentBytes : {800u, 900u, 950u, 980u}) {
    const std::string parent = std::string(parentBytes - 1, 'p') + "/";
    // Parent and name always total 1008 bytes, since each é takes two; the 37-byte stamp brings
    // that to 1045.
    const std::string name = std::string(1000 - parentBytes, 'n') + "\u00e9\u00e9.txt";
    const std::string path = Rules::conflictCopyPath(parent, name, date, 12, utc);
    EXPECT_LE(path.size(), Rules::maxNewPathBytes) << parentBytes;
    EXPECT_TRUE(path.ends_with(" (conflicted copy 2025-03-07 0905 12).txt")) << path;
    EXPECT_TRUE(path.starts_with(parent + "n")) << path;
  }
}

TEST(DriveSyncWriteRules, FolderDeletionKeepsWhatThisMacNeverSaw) {
  const std::vector<DriveItem> rows{{.path = "f/a.txt", .etag = "e1"},
                                    {.path = "f/b.txt", .etag = "e2"},
                                    {.path = "f/sub/", .isFolder = true}};
  const std::vector<DriveObject> listed{{.path = "f/"},
                                        {.path = "f/a.txt", .etag = "e1"},
                                        {.path = "f/b.txt", .etag = "e9"},  // edited elsewhere since
                                        {.path = "f/new.txt", .etag = "e3"},  // added elsewhere
                                        {.path = "f/sub/"}};
  const Rules::FolderDeletion plan = Rules::folderDeletion(listed, rows);
  // A file's key is listed for deletion only when its etag equals the stored one, while folder
  // keys need none; "f/" has no row at all.
  EXPECT_EQ(plan.keys, (std::vector<std::string>{"f/", "f/a.txt", "f/sub/"}));
  // Stops the test here on a wrong count, since the indexing below would read past the end.
  ASSERT_EQ(plan.unseen.size(), 2u);
  EXPECT_EQ(plan.unseen[0].path, "f/b.txt");
  EXPECT_EQ(plan.unseen[1].path, "f/new.txt");

  // Hidden and empty keys are never touched.
  EXPECT_EQ(Rules::folderDeletion({{.path = ""}, {.path = "tmp/x"}}, {}), Rules::FolderDeletion{});
}

}  // namespace
}  // namespace VabeKit
