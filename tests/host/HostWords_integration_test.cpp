#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VabeKit/domain/DriveDomain.h"
#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// What vabe-drive-host tells a user about the Drive it talks to and the items on
// it: the server it could not reach and the file that names it, a setting no
// request can use, deleted items by their paths, a folder asked about again, and
// local names that cannot break a line.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HostWords : public ::testing::Test {
 protected:
  fs::path domainJson() const { return VabeKit::DriveDomainFiles(domain.container(), "org_1").config(); }
  void pointAt(const std::string& endpoint) const {
    VabeKit::DriveDomainConfig{endpoint, "org_1", drive.credentials().accessKeyId, std::nullopt}.saveTo(domainJson());
  }
  // The host in a process of its own, as a user runs it.
  ProgramResult runHost(const std::vector<std::string>& command) const {
    auto argv = domain.arguments(command);
    argv.insert(argv.begin(), hostProgram());
    return runProgram(argv, "");
  }
  HostCommandRun run(const std::vector<std::string>& command) const { return domain.run(command); }

  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain{drive.endpoint(), drive.credentials(), folder.path()};
};

TEST_F(HostWords, AnUnreachableDriveIsNamedWithTheFileThatSetsIt) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  FakeDriveEndpoint gone;
  const std::string origin = gone.origin();
  const std::string endpoint = gone.endpoint();
  gone.stop();
  pointAt(endpoint);

  const auto failed = runHost({"get", "a.txt", (folder.path() / "a.txt").string()});
  EXPECT_EQ(failed.exitCode, 1) << failed.errors;
  EXPECT_TRUE(has(failed.errors, "the Drive at " + origin + " could not be reached.")) << failed.errors;
  EXPECT_TRUE(has(failed.errors, "The endpoint " + origin + " is set in " + domainJson().string() + "\n"))
      << failed.errors;
  EXPECT_TRUE(has(failed.errors, "The network said: ")) << failed.errors;
  EXPECT_TRUE(has(failed.errors, "\n  (File Provider error -1004)\n")) << failed.errors;

  // A list answered from what is stored says which server it could not reach.
  pointAt(drive.endpoint());
  ASSERT_EQ(runHost({"list"}).exitCode, 0);
  pointAt(endpoint);
  const auto stored = runHost({"list"});
  EXPECT_EQ(stored.exitCode, 0) << stored.errors;
  EXPECT_TRUE(has(stored.output, "the Drive at " + origin + " could not be reached; ")) << stored.output;
  EXPECT_TRUE(has(stored.output, domainJson().string())) << stored.output;
}

TEST_F(HostWords, AnEndpointNoRequestCanUseIsToldAsTheSettingToMend) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  struct Case {
    std::string endpoint, why;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1:2121/s3", "is not an http or https URL"},
      {"http://drive.example.com/s3", "is plain http to another machine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    pointAt(c.endpoint);
    const auto failed = runHost({"list"});
    EXPECT_EQ(failed.exitCode, 1) << failed.errors;
    EXPECT_TRUE(has(failed.errors, "the endpoint in this Mac's domain.json " + c.why)) << failed.errors;
    EXPECT_TRUE(has(failed.errors, "The file: " + domainJson().string() + "\n")) << failed.errors;
    EXPECT_TRUE(has(failed.errors, "The endpoint: \"" + c.endpoint + "\"")) << failed.errors;
    EXPECT_TRUE(has(failed.errors, "Put the Drive's https URL there (\"endpoint\": \"https://...\")")) << failed.errors;
    EXPECT_FALSE(has(failed.errors, "network")) << failed.errors;
    EXPECT_FALSE(has(failed.errors, "could not be reached")) << failed.errors;
    // The system still sees the code the extension gives for it.
    EXPECT_TRUE(has(failed.errors, "\n  (File Provider error -1004)\n")) << failed.errors;
  }
}

TEST_F(HostWords, ChangesShowADeletedItemByThePathItHadHere) {
  drive.putObject("old/a.txt", "a");
  drive.putObject("docs/b.txt", "b");
  drive.putObject("gone/c.txt", "c");
  drive.putObject("gone/d.txt", "d");
  ASSERT_EQ(run({"list"}).status, 0);
  // Moved here: its identifier still names the path it was created at.
  const auto moved = run({"mv", "old/a.txt", "docs/moved.txt"});
  ASSERT_EQ(moved.status, 0) << moved.err;

  drive.removeObject("docs/moved.txt");
  drive.removeObject("docs/b.txt");
  const auto changes = run({"changes"});
  ASSERT_EQ(changes.status, 0) << changes.err;
  EXPECT_TRUE(has(changes.out, "    deleted  docs/moved.txt\n")) << changes.out;
  EXPECT_TRUE(has(changes.out, "    deleted  docs/b.txt\n")) << changes.out;
  EXPECT_FALSE(has(changes.out, "file:")) << changes.out;

  // A folder deleted here, with what it held: the changes that follow name them all.
  const auto removed = run({"rm", "-r", "gone"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_TRUE(has(removed.out, "    deleted  gone/c.txt\n")) << removed.out;
  EXPECT_TRUE(has(removed.out, "    deleted  gone/d.txt\n")) << removed.out;
  EXPECT_FALSE(has(removed.out, "file:")) << removed.out;
}

TEST_F(HostWords, AReimportedFolderIsTheFolderStoredThere) {
  drive.putObject("full/x.txt", "x");
  ASSERT_EQ(run({"list"}).status, 0);
  const auto before = drive.keys();
  const auto reimport = run({"reimport", "full"});
  ASSERT_EQ(reimport.status, 0) << reimport.err;
  EXPECT_TRUE(has(reimport.out, "  stored as the folder full/, which the system takes as it is\n")) << reimport.out;
  EXPECT_FALSE(has(reimport.out, "nothing is stored there")) << reimport.out;
  EXPECT_EQ(drive.keys(), before);

  // A file is answered as before.
  const auto file = run({"reimport", "full/x.txt"});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(has(file.out, "  stored as full/x.txt (1 bytes); the system fetches its contents: yes\n")) << file.out;
}

TEST_F(HostWords, LocalNamesInPutRsListsShowTheirLineBreaksAsEscapes) {
  const auto local = folder.path() / "local";
  folder.write("local/bad\nname.txt", "fails");
  folder.write("local/esc\x1b[2K.txt", "fails too");
  // Two names that are not UTF-8 keep their bytes, so they are not shown alike.
  folder.write("local/n\xE9.txt", "not text");
  folder.write("local/n\xE8.txt", "not text either");
  fs::create_symlink("bad\nname.txt", local / "link\nx");
  drive.addFault(FakeDriveFault::error(403, "AccessDenied", "no").on("PUT").repeat(0));
  const auto put = run({"put", "-r", local.string(), "up"});
  EXPECT_EQ(put.status, 1) << put.err;
  EXPECT_TRUE(has(put.out, "  failed   up/bad\\nname.txt: ")) << put.out;
  EXPECT_TRUE(has(put.out, "  failed   up/esc\\x1b[2K.txt: ")) << put.out;
  EXPECT_TRUE(has(put.out, "  failed   up/n\\xe9.txt: the local name is not UTF-8 text\n")) << put.out;
  EXPECT_TRUE(has(put.out, "  failed   up/n\\xe8.txt: the local name is not UTF-8 text\n")) << put.out;
  EXPECT_TRUE(has(put.out, "  skipped  " + local.string() + "/link\\nx: a symbolic link")) << put.out;
  EXPECT_TRUE(has(put.err, "4 items could not be put")) << put.err;
}

// A folder put -r makes is a row on this Mac until a file lies beneath it, and the
// tally says so, as put says it of a folder it makes on the way.
TEST_F(HostWords, PutRSaysWhichFoldersItMadeAreRowsOnThisMacOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> files;    // below the local folder "tree"
    std::vector<std::string> folders;  // empty ones, below it
    std::string tally;
  };
  const Case cases[] = {
      {"an empty folder", {}, {}, "0 files created, 0 updated (0 bytes); 1 folder created (a row on this Mac until a file lies beneath it), 0 already there\n"},
      {"empty folders only", {}, {"a", "b/c"},
       "4 folders created (rows on this Mac until a file lies beneath them), 0 already there\n"},
      {"one empty folder beside a file", {"f.txt"}, {"sub"},
       "2 folders created (1 of them a row on this Mac until a file lies beneath it), 0 already there\n"},
      {"a file deep down", {"a/b/f.txt"}, {}, "1 file created, 0 updated (1 bytes); 3 folders created, 0 already there\n"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path tree = folder.path() / ("case" + std::to_string(++round)) / "tree";
    fs::create_directories(tree);
    for (const auto& file : c.files) {
      fs::create_directories((tree / file).parent_path());
      std::ofstream(tree / file) << "f";
    }
    for (const auto& empty : c.folders) fs::create_directories(tree / empty);
    const std::string target = "up" + std::to_string(round);
    const auto put = run({"put", "-r", tree.string(), target});
    EXPECT_EQ(put.status, 0) << put.err;
    EXPECT_TRUE(has(put.out, c.tally)) << put.out;
    std::vector<std::string> onDrive;
    for (const auto& file : c.files) onDrive.push_back(target + "/" + file);
    EXPECT_EQ(drive.keys(target + "/"), onDrive);
  }
}

TEST_F(HostWords, AFolderNamedLikeAnOptionIsListedAfterTheEndOfOptions) {
  drive.putObject("--help/a.txt", "a");
  const auto list = run({"list", "--", "--help"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(list.out.find("--help/\n") != std::string::npos) << list.out;
  EXPECT_TRUE(has(list.out, "  1 item in 1 page")) << list.out;
}

}  // namespace
