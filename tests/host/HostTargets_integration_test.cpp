#include <gtest/gtest.h>

#include <cstdlib>

#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// Targets read as a shell user reads mv's and cp -r's: a trailing "/" means
// into that folder, which mv needs to be there; a folder that is there takes
// what `put -r` puts under its own name. Each call is a vabe-drive-host process.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HostTargets, MvTakesATrailingSlashAsAFolderThatMustBeThere) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  struct Case {
    const char* target;
    int status;
    const char* said;
    std::vector<std::string> after;  // every key once the call ended
  };
  const Case cases[] = {
      {"missing/", 1, "no folder on the Drive at \"missing/\" to move into", {"a.txt", "dir/x.txt", "f.txt"}},
      {"f.txt/", 1, "\"f.txt/\" is a file, not a folder", {"a.txt", "dir/x.txt", "f.txt"}},
      {"dir/", 0, "moved a.txt -> dir/a.txt", {"dir/a.txt", "dir/x.txt", "f.txt"}},
      {"dir", 0, "moved a.txt -> dir/a.txt", {"dir/a.txt", "dir/x.txt", "f.txt"}},
      {"missing", 0, "renamed a.txt -> missing", {"dir/x.txt", "f.txt", "missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    FakeDriveEndpoint drive;
    TemporaryFolder folder;
    HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
    for (const char* key : {"a.txt", "dir/x.txt", "f.txt"}) drive.putObject(key, key);
    const auto moved = runHost(domain, {"mv", "a.txt", c.target});
    EXPECT_EQ(moved.exitCode, c.status) << moved.output << moved.errors;
    EXPECT_TRUE(has(moved.output + moved.errors, c.said)) << moved.output << moved.errors;
    EXPECT_EQ(drive.keys(), c.after);
  }
}

// "FILE/" names a folder, which a file is not: every command that takes a Drive
// path refuses it, as rm, mv and cp do ("Not a directory"), before anything changes.
TEST(HostTargets, AFileWithATrailingSlashIsNoFolderToAnyCommand) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  const std::vector<std::string> keys{"a.txt", "dir/f.txt", "dir/x.txt"};
  struct Case {
    std::vector<std::string> command;  // "LOCAL" and "TREE" stand for a local file and folder, "OUT" for a new file
    std::string path;                  // the path said to be a file
  };
  const Case cases[] = {
      {{"rm", "dir/f.txt/"}, "dir/f.txt/"},
      {{"rm", "-r", "a.txt/"}, "a.txt/"},
      {{"mv", "dir/f.txt/", "g.txt"}, "dir/f.txt/"},
      {{"mv", "a.txt/", "dir/"}, "a.txt/"},
      {{"mv", "a.txt", "dir/f.txt/"}, "dir/f.txt/"},
      {{"get", "dir/f.txt/", "OUT"}, "dir/f.txt/"},
      {{"reimport", "dir/f.txt/"}, "dir/f.txt/"},
      {{"list", "a.txt/"}, "a.txt/"},
      {{"put", "LOCAL", "a.txt/"}, "a.txt"},
      {{"put", "-r", "TREE", "dir/f.txt/"}, "dir/f.txt"},
  };
  for (const auto& c : cases) {
    std::string shownCommand;
    for (const auto& word : c.command) shownCommand += " " + word;
    SCOPED_TRACE(shownCommand);
    FakeDriveEndpoint drive;
    TemporaryFolder folder;
    HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
    for (const auto& key : keys) drive.putObject(key, key);
    const auto local = folder.write("local/notes.txt", "mine");
    folder.write("local/tree/inside.txt", "inside");
    ASSERT_EQ(runHost(domain, {"list", "dir"}).exitCode, 0);
    const auto rowsBefore = rowsStored(domain);

    std::vector<std::string> command;
    for (const auto& word : c.command)
      command.push_back(word == "LOCAL"  ? local.string()
                        : word == "TREE" ? (folder.path() / "local/tree").string()
                        : word == "OUT"  ? (folder.path() / "out.txt").string()
                                         : word);
    const auto refused = runHost(domain, command);
    EXPECT_EQ(refused.exitCode, 1) << refused.output << refused.errors;
    EXPECT_TRUE(has(refused.errors, "\"" + c.path + "\" is a file, not a folder")) << refused.errors;
    EXPECT_EQ(drive.keys(), keys);
    for (const auto& key : keys) {
      const auto object = drive.object(key);
      EXPECT_TRUE(object && object->content == key) << key;
    }
    EXPECT_EQ(rowsStored(domain), rowsBefore) << "now: " << shown(rowsStored(domain));
    EXPECT_FALSE(fs::exists(folder.path() / "out.txt"));
  }
}

TEST(HostTargets, PutRecursiveIntoAFolderThatIsThereKeepsTheLocalFolderName) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  struct Case {
    const char* local;  // below the test's folder; "tree" holds f.txt and sub/g.txt
    const char* target;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"tree", "dir/", {"dir/old.txt", "dir/tree/f.txt", "dir/tree/sub/g.txt"}},
      {"tree", "dir", {"dir/old.txt", "dir/tree/f.txt", "dir/tree/sub/g.txt"}},
      {"tree/", "dir", {"dir/old.txt", "dir/tree/f.txt", "dir/tree/sub/g.txt"}},
      {"tree", "/", {"dir/old.txt", "tree/f.txt", "tree/sub/g.txt"}},
      {"tree", "new/", {"dir/old.txt", "new/f.txt", "new/sub/g.txt"}},
      {"tree", "new", {"dir/old.txt", "new/f.txt", "new/sub/g.txt"}},
      // "DIR/.": what the folder holds, into the target itself.
      {"tree/.", "dir", {"dir/f.txt", "dir/old.txt", "dir/sub/g.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " " + c.target);
    FakeDriveEndpoint drive;
    TemporaryFolder folder;
    HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
    drive.putObject("dir/old.txt", "old");
    folder.write("tree/f.txt", "f");
    folder.write("tree/sub/g.txt", "g");
    const auto put = runHost(domain, {"put", "-r", folder.path().string() + "/" + c.local, c.target});
    EXPECT_EQ(put.exitCode, 0) << put.output << put.errors;
    EXPECT_EQ(drive.keys(), c.after) << put.output;
  }
}

}  // namespace
