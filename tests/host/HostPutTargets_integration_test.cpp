#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// Where `put` puts a file, read as a shell user reads cp's target: a target
// ending in "/" or naming a folder on the Drive means into that folder.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HostPutTargets, ATargetFolderTakesTheFileUnderItsOwnName) {
  struct Case {
    const char* target;
    std::vector<std::string> before;  // keys on the Drive first
    const char* key;                  // where the bytes land
    const char* said;
  };
  const Case cases[] = {
      {"notes.txt", {}, "notes.txt", "created notes.txt (4 bytes)"},
      {"new/deeper/n.txt", {}, "new/deeper/n.txt", "created new/deeper/n.txt (4 bytes)"},
      {"newdir/", {}, "newdir/notes.txt", "created newdir/notes.txt (4 bytes)"},
      {"reports", {"reports/q1.txt"}, "reports/notes.txt", "created reports/notes.txt (4 bytes)"},
      {"reports/", {"reports/q1.txt"}, "reports/notes.txt", "created reports/notes.txt (4 bytes)"},
      {"a/reports", {"a/reports/q1.txt"}, "a/reports/notes.txt", "created a/reports/notes.txt (4 bytes)"},
      {"/", {"q1.txt"}, "notes.txt", "created notes.txt (4 bytes)"},
      {"reports", {"reports/notes.txt"}, "reports/notes.txt", "updated reports/notes.txt (4 bytes)"},
      {"old.txt", {"old.txt"}, "old.txt", "updated old.txt (4 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    FakeDriveEndpoint drive;
    TemporaryFolder folder;
    HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
    for (const auto& key : c.before) drive.putObject(key, "old bytes");
    const auto local = folder.write("notes.txt", "mine");

    const auto put = domain.run({"put", local.string(), c.target});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_TRUE(has(put.out, c.said)) << put.out;
    ASSERT_TRUE(drive.object(c.key)) << put.out;
    EXPECT_EQ(drive.object(c.key)->content, "mine");
    // Nothing else was written: no file took the folder's name.
    EXPECT_EQ(drive.objectCount(), c.before.size() + (std::find(c.before.begin(), c.before.end(), c.key) ==
                                                              c.before.end()
                                                          ? 1
                                                          : 0));
  }
}

TEST(HostPutTargets, MistakesAreToldAndNothingIsWritten) {
  struct Case {
    const char* name;
    bool localFolder;
    const char* target;
    std::vector<std::string> before;
    const char* said;
  };
  const Case cases[] = {
      {"a folder without -r", true, "up", {}, "is a folder on this Mac: use put -r to upload it with everything in it"},
      {"a folder holds the file's name", false, "reports", {"reports/notes.txt/x.txt"},
       "a folder holds the name \"reports/notes.txt/\" on the Drive: put the file under another name"},
      {"a folder holds the name given", false, "reports/", {"reports/notes.txt/x.txt"},
       "a folder holds the name \"reports/notes.txt/\" on the Drive"},
      {"a file stands where a folder is asked", false, "q1.txt/", {"q1.txt"}, "\"q1.txt\" is a file, not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriveEndpoint drive;
    TemporaryFolder folder;
    HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
    for (const auto& key : c.before) drive.putObject(key, "old bytes");
    const auto local = c.localFolder ? (folder.write("notes/a.txt", "a"), folder.path() / "notes")
                                     : folder.write("notes.txt", "mine");

    const auto put = domain.run({"put", local.string(), c.target});
    EXPECT_EQ(put.status, 1);
    EXPECT_TRUE(has(put.err, c.said)) << put.err;
    EXPECT_EQ(drive.objectCount(), c.before.size());
  }
}

}  // namespace

namespace {

// Someone saved the file first: their version stays, and the user is told
// which new file holds the bytes they put.
TEST(HostPutTargets, AnEditOverANewerVersionNamesTheCopyThatHoldsTheBytes) {
  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
  drive.putObject("projects/budget.csv", "item,amount\n");
  ASSERT_EQ(domain.run({"list", "projects"}).status, 0);
  drive.putObject("projects/budget.csv", "theirs, saved first\n");
  const auto local = folder.write("budget.csv", "mine, saved second\n");

  const auto put = domain.run({"put", local.string(), "projects/"});
  ASSERT_EQ(put.status, 3) << put.err;
  EXPECT_EQ(drive.object("projects/budget.csv")->content, "theirs, saved first\n");
  std::string copy;
  for (const auto& key : drive.keys("projects/"))
    if (key != "projects/budget.csv") copy = key;
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(drive.object(copy)->content, "mine, saved second\n");
  EXPECT_TRUE(has(put.out, "not updated: the Drive already held a newer version of projects/budget.csv (20 bytes)"))
      << put.out;
  EXPECT_TRUE(has(put.out, "your 19 bytes went up beside it as " + copy + "\n")) << put.out;
}

}  // namespace

namespace {

// The copy is named as the extension made it, not found by its size: another
// file of the same size that arrives meanwhile is not taken for it.
TEST(HostPutTargets, TheConflictedCopyIsNamedAsMadeWhileAnotherFileOfItsSizeArrives) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
  const auto run = [&](const std::vector<std::string>& command) {
    auto argv = domain.arguments(command);
    argv.insert(argv.begin(), hostProgram());
    return runProgram(argv, "");
  };
  drive.putObject("projects/budget.csv", "item,amount\n");
  ASSERT_EQ(run({"list", "projects"}).exitCode, 0);
  drive.putObject("projects/budget.csv", "theirs, saved first\n");
  const auto mine = folder.write("budget.csv", "mine, saved second\n");
  const auto other = folder.write("zz-other.csv", "same size, not mine");  // 19 bytes too

  // The copy's upload waits while another call puts a file of its size beside it.
  auto hold = std::make_shared<FakeDriveHold>();
  drive.addFault(FakeDriveFault::holdAt(hold).on("PUT", "/docs/projects/budget (conflicted copy*"));
  auto put = std::async(std::launch::async, [&] { return run({"put", mine.string(), "projects/"}); });
  ASSERT_TRUE(hold->waitForArrivals(1, std::chrono::seconds(120)));
  const auto meanwhile = run({"put", other.string(), "projects/"});
  hold->release();
  const auto result = put.get();
  ASSERT_EQ(meanwhile.exitCode, 0) << meanwhile.errors;
  ASSERT_EQ(result.exitCode, 3) << result.output << result.errors;

  std::string copy;
  for (const auto& key : drive.keys("projects/"))
    if (key.find("(conflicted copy") != std::string::npos) copy = key;
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(drive.object(copy)->content, "mine, saved second\n");
  EXPECT_EQ(drive.object("projects/zz-other.csv")->content, "same size, not mine");
  EXPECT_TRUE(has(result.output, "your 19 bytes went up beside it as " + copy + "\n")) << result.output;
}

}  // namespace

namespace {

// A script can tell where its bytes went: a put that leaves any of them in a
// conflicted copy ends with a status of its own, 3; a failure still ends with 1.
TEST(HostPutTargets, BytesLeftInAConflictedCopyEndWithStatusThree) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  struct Case {
    const char* name;
    std::vector<std::string> command;  // "TREE" and "FILE" stand for the local folder and file
    bool newerOnTheDrive;              // up/a.txt changed on the Drive after this Mac stored it
    bool refusedLocalName;             // the local folder also holds a file the Drive takes no name of
    int status;
    std::vector<std::string> said;  // in standard output
  };
  const Case cases[] = {
      {"put over a newer version", {"put", "FILE", "up/a.txt"}, true, false, 3,
       {"not updated: the Drive already held a newer version of up/a.txt", "your 4 bytes went up beside it as up/a (conflicted copy"}},
      {"put -r over a newer version", {"put", "-r", "TREE/.", "up"}, true, false, 3,
       {"  conflict up/a.txt: the Drive held a newer version, which stays; these bytes went up beside it as "
        "up/a (conflicted copy",
        "done: 1 file created, 0 updated (8 bytes); 0 folders created, 1 already there; 1 into a conflicted copy\n"}},
      {"put -r over a newer version, and a failure", {"put", "-r", "TREE/.", "up"}, true, true, 1,
       {"  conflict up/a.txt: ", "; 1 into a conflicted copy; 1 failed\n"}},
      {"put -r with nothing newer", {"put", "-r", "TREE/.", "up"}, false, false, 0,
       {"done: 1 file created, 1 updated (8 bytes)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriveEndpoint drive;
    TemporaryFolder folder;
    HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
    drive.putObject("up/a.txt", "old");
    ASSERT_EQ(runHost(domain, {"list", "up"}).exitCode, 0);
    if (c.newerOnTheDrive) drive.putObject("up/a.txt", "theirs");
    const auto file = folder.write("tree/a.txt", "mine");
    folder.write("tree/b.txt", "also");
    if (c.refusedLocalName) folder.write("tree/bad\nname.txt", "x");

    std::vector<std::string> command;
    for (const auto& word : c.command)
      command.push_back(word == "FILE"     ? file.string()
                        : word == "TREE/." ? (folder.path() / "tree/.").string()
                                           : word);
    const auto put = runHost(domain, command);
    EXPECT_EQ(put.exitCode, c.status) << put.output << put.errors;
    for (const auto& part : c.said) EXPECT_TRUE(has(put.output, part)) << part << "\n" << put.output;
    EXPECT_EQ(drive.object("up/a.txt")->content, c.newerOnTheDrive ? "theirs" : "mine");
  }
}

}  // namespace
