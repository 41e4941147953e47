/*
 * Calls the host's command entry point inside the test process, with string streams in place of
 * the terminal, and checks the status, the text and the objects the fake endpoint ends up holding.
 * The fixture writes the domain's configuration and credentials to disk first. What one call
 * learns reaches the next through files, above all the state file with its anchor, so the order of
 * calls within a test matters. The test of simultaneous calls differs: it starts the built program
 * as separate processes, so that they really compete for the state database.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sstream>

#include "VabeKit/domain/DriveCredentialStore.h"
#include "VabeKit/domain/DriveDomain.h"
#include "host/HostCommand.h"
#include "host/HostState.h"
#include "platform/fileprovider/AppGroupContainer.h"
#include "platform/posix/WorkFolder.h"
#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

// The host's commands, each as a call of its own, against the fake Drive
// endpoint: what a user of vabe-drive-host sees and what reaches the Drive.

using namespace testsupport;

namespace {

// What one call left behind. The two streams stay apart so that a test can check which of them a
// message went to, and can print the errors when a status is not the expected one.
struct Called {
  int status;
  std::string out, err;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own endpoint,
// folder and files, and with no state from a host call.
class HostCommands : public ::testing::Test {
 protected:
  // The members below are already constructed when this body runs, so the endpoint's address and
  // the folder's path can be used here.
  HostCommands() {
    // The container files as the Mac app leaves them.
    platform::AppGroupContainers::useFolder(containers);
    // The containers folder has to be set before this lookup, which is what places the container
    // under the test's folder instead of the standard location.
    container = *platform::containerURLForSecurityApplicationGroupIdentifier(
        std::string(VabeKit::DriveDomainFiles::appGroup));
    const VabeKit::DriveDomainFiles files(container, "org_1");
    // The configuration names just the access key id, while the whole credentials go to the
    // credential store. Both are saved under "org_1", the first half of the "org_1/docs" that run
    // passes as the domain.
    VabeKit::DriveDomainConfig{drive.endpoint(), "org_1", drive.credentials().accessKeyId, std::nullopt}.saveTo(
        files.config());
    VabeKit::DriveFileCredentialStore(container).save(drive.credentials(), "org_1");
    // This has to be the path the host itself uses for the bucket "docs": some tests write a state
    // here and expect the next call to pick it up.
    stateFile = files.directory / "host-docs.json";
  }
  // The folder setting is static and would outlive the fixture, so it is put back here. The body
  // runs before the members are destroyed, so the setting is gone before the folder it points to.
  ~HostCommands() override { platform::AppGroupContainers::useStandard(); }

  Called run(std::vector<std::string> command) {
    // The page size of 2 is what makes paging visible with few objects: three files need two
    // pages, one file needs one.
    std::vector<std::string> arguments{"--containers", containers.string(), "--domain", "org_1/docs",
                                       "--timeout",    "30",               "--page-size", "2"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::ostringstream out, err;
    const int status = host::runHostCommand(arguments, out, err);
    return {status, out.str(), err.str()};
  }

  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  // Initialized from folder, so it must stay declared after it; members are constructed in the
  // order of their declaration.
  std::filesystem::path containers = folder.path() / "containers";
  std::filesystem::path container;
  std::filesystem::path stateFile;
};

// One long sequence on one domain: each step works on what the steps before it left on the Drive
// and in the state file, so steps cannot be reordered or dropped alone.
TEST_F(HostCommands, ARoundTripOfPutListGetMoveRemoveAndChanges) {
  drive.putObject("docs/a.txt", "a");
  drive.putObject("docs/b.txt", "b");
  drive.putObject("docs/c.txt", "c");
  // The contents spell out their own length: "twelve bytes" is 12 bytes and the later "fourteen
  // bytes" is 14, the sizes the output must show.
  const auto local = folder.write("local/report.txt", "twelve bytes");

  auto put = run({"put", local.string(), "new/report.txt"});
  ASSERT_EQ(put.status, 0) << put.err;
  // The very first call has no anchor yet, so it has to list the working set. The list call
  // further down must not do so again.
  EXPECT_TRUE(has(put.out, "The system lists the working set")) << put.out;
  EXPECT_TRUE(has(put.out, "created folder new/")) << put.out;
  EXPECT_TRUE(has(put.out, "created new/report.txt (12 bytes)\n  progress: total 12 when asked, 12/12 at the end"))
      << put.out;
  EXPECT_EQ(drive.object("new/report.txt")->content, "twelve bytes");
  EXPECT_TRUE(std::filesystem::exists(stateFile));

  // Pages of two: three files take two pages.
  auto list = run({"list", "docs"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(has(list.out, "a.txt") && has(list.out, "b.txt") && has(list.out, "c.txt")) << list.out;
  EXPECT_TRUE(has(list.out, "3 items in 2 pages")) << list.out;
  EXPECT_FALSE(has(list.out, "lists the working set")) << "the anchor was kept from the call before";

  // An edit over the stored version.
  const auto edited = folder.write("local/report.txt", "fourteen bytes");
  auto edit = run({"put", edited.string(), "new/report.txt"});
  ASSERT_EQ(edit.status, 0) << edit.err;
  EXPECT_TRUE(has(edit.out, "updated new/report.txt (14 bytes)")) << edit.out;
  EXPECT_EQ(drive.object("new/report.txt")->content, "fourteen bytes");

  // The target is an existing folder, so the file is expected inside it under its own name.
  auto get = run({"get", "new/report.txt", (folder.path() / "local").string()});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(TemporaryFolder::read(folder.path() / "local" / "report.txt"), "fourteen bytes");

  // "docs" is an existing folder, so the file moves into it and keeps its name. The next mv gives
  // a path where nothing exists, which makes it a rename.
  auto move = run({"mv", "new/report.txt", "docs"});
  ASSERT_EQ(move.status, 0) << move.err;
  EXPECT_TRUE(has(move.out, "moved new/report.txt -> docs/report.txt")) << move.out;
  EXPECT_TRUE(has(move.out, "the Drive's listing on this Mac changed; catching up")) << move.out;
  auto rename = run({"mv", "docs/report.txt", "docs/final.txt"});
  ASSERT_EQ(rename.status, 0) << rename.err;
  EXPECT_TRUE(has(rename.out, "renamed docs/report.txt -> docs/final.txt")) << rename.out;
  EXPECT_EQ(drive.object("docs/final.txt")->content, "fourteen bytes");
  EXPECT_FALSE(drive.object("new/report.txt"));

  auto remove = run({"rm", "docs/a.txt"});
  ASSERT_EQ(remove.status, 0) << remove.err;
  EXPECT_TRUE(has(remove.out, "deleted docs/a.txt")) << remove.out;
  EXPECT_FALSE(drive.object("docs/a.txt"));

  // A change made elsewhere reaches the next call through the anchor it kept.
  drive.putObject("docs/elsewhere.txt", "from another Mac");
  drive.removeObject("docs/b.txt");
  auto changes = run({"changes"});
  ASSERT_EQ(changes.status, 0) << changes.err;
  EXPECT_TRUE(has(changes.out, "updated  docs/elsewhere.txt")) << changes.out;
  EXPECT_TRUE(has(changes.out, "deleted  docs/b.txt")) << changes.out;
  // The call before reported one update and one deletion and must have kept the newer anchor; with
  // the old one, both would be reported again here.
  auto quiet = run({"changes"});
  EXPECT_TRUE(has(quiet.out, "changes: 0 updated, 0 deleted")) << quiet.out;
}

TEST_F(HostCommands, AnExpiredAnchorListsTheWorkingSetAgain) {
  drive.putObject("a.txt", "a");
  // A first call leaves a valid state, so the anchor written next is the one thing wrong with it.
  ASSERT_EQ(run({"list"}).status, 0);
  // Replaces the kept anchor with the two bytes "{}", which the host cannot continue from and must
  // treat as expired.
  host::HostState{platform::FileProviderSyncAnchor{'{', '}'}}.saveTo(stateFile);
  auto changes = run({"changes"});
  ASSERT_EQ(changes.status, 0) << changes.err;
  EXPECT_TRUE(has(changes.out, "the anchor expired: the system lists the working set again")) << changes.out;
  EXPECT_TRUE(has(changes.out, "working set: 1 item in 1 page; anchor kept")) << changes.out;
  // The recovered anchor must also be saved; otherwise each later call would find the expired one
  // and list everything again.
  EXPECT_NE(host::HostState::loadFrom(stateFile).anchor, (platform::FileProviderSyncAnchor{'{', '}'}));
}

TEST_F(HostCommands, FailuresAndMistakesAreTold) {
  // This single object is what makes "full" a folder that is not empty, for the rm and get rows
  // below.
  drive.putObject("full/x.txt", "x");
  struct Case {
    std::vector<std::string> command;
    int status;
    std::string said;
  };
  // Status 1 is for a command that was understood but failed, 2 for a command line that was not
  // understood. The rows share one Drive, and full/x.txt must survive them all because reimport is
  // run on it once more after the loop.
  const Case cases[] = {
      {{"rm", "nothing.txt"}, 1, "rm: nothing on the Drive at \"nothing.txt\""},
      {{"rm", "full"},
       1,
       "rm: could not delete \"full\": the folder is not empty.\n"
       "  Use rm -r to delete the folder with everything in it.\n  (File Provider error -1007)"},
      {{"get", "full", "x"}, 1, "\"full\" is a folder"},
      {{"put", "/no/such/local/file", "x.txt"}, 1, "no local file"},
      {{"reimport", "full/x.txt"}, 0, ""},
      {{"frobnicate"}, 2, "unknown command"},
      {{"mv", "full"}, 2, "mv: TO is missing"},
  };
  for (const auto& c : cases) {
    auto result = run(c.command);
    EXPECT_EQ(result.status, c.status) << c.command[0] << ": " << result.err;
    EXPECT_TRUE(has(result.err, c.said)) << result.err;
  }
  // The table looks at the error stream only, so reimport runs again here for what it prints on
  // standard output.
  auto reimport = run({"reimport", "full/x.txt"});
  EXPECT_TRUE(has(reimport.out, "answered before the request returned")) << reimport.out;
  EXPECT_TRUE(has(reimport.out, "the system fetches its contents: yes")) << reimport.out;

  // A key the Drive refuses: the user is told where the key lives.
  VabeKit::DriveFileCredentialStore(container).save({"fake-drive-key", "wrong"}, "org_1");
  // A default state replaces the saved one, so the call starts without the anchor the earlier
  // calls kept.
  host::HostState{}.saveTo(stateFile);
  auto refused = run({"list"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.err, "domain.json and credential.json")) << refused.err;
}

// Names and messages from the Drive cannot steer the terminal, nor start lines of their own.
TEST_F(HostCommands, WhatTheDriveSaysShowsItsControlsAsEscapes) {
  // A carriage return and an escape sequence could overwrite a line already shown, a newline could
  // fake a line, and U+202E reverses the direction of the text after it. Each must come out as
  // visible characters, for example a real carriage return as a backslash and an "r".
  drive.putObject("docs/evil\r\x1b[2Kok.txt", "x");
  drive.putObject("docs/line\nbreak\u202E.txt", "y");
  auto list = run({"list", "docs"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(has(list.out, "  evil\\r\\x1b[2Kok.txt\n")) << list.out;
  EXPECT_TRUE(has(list.out, "  line\\nbreak\\u202E.txt\n")) << list.out;

  const auto local = folder.write("local/a.txt", "a");
  // The same demand for an error message sent by the Drive. U+009B is a one-character form of the
  // escape sequence's opening, so escaping the ESC character alone would not be enough.
  drive.addFault(FakeDriveFault::error(500, "InternalError", "try later\r\u009b2K\u202Eok").on("PUT").repeat(0));
  auto put = run({"put", local.string(), "docs/a.txt"});
  EXPECT_EQ(put.status, 1);
  EXPECT_TRUE(has(put.err, "try later\\r\\u009B2K\\u202Eok")) << put.err;
  for (const std::string& shown : {list.out, list.err, put.out, put.err}) {
    // The cast matters where char is signed: the byte 0xE2 would read as -30 and fail the
    // comparison. Bytes of multi-byte UTF-8 characters pass this test, so U+202E is searched for
    // on its own below.
    for (const char c : shown) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    EXPECT_EQ(shown.find("\u202E"), std::string::npos) << shown;
  }
}

TEST_F(HostCommands, SixCallsOnOneDomainAtOnceAllSucceed) {
  // Each call is a process of its own with its own connection to the domain's
  // state database: they take turns at it instead of failing one another,
  // from their first statements on a new database on.
  const char* buildDir = std::getenv("VABE_BUILD_DIR");
  if (!buildDir) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  const auto database = VabeKit::DriveDomainFiles(container, "org_1").state("docs");
  ASSERT_FALSE(std::filesystem::exists(database)) << "each round starts on a new database: " << database;
  for (int i = 0; i < 30; ++i) drive.putObject("seed/" + std::to_string(i) + ".txt", "seed");
  std::vector<std::future<ProgramResult>> calls;
  for (int i = 0; i < 6; ++i) {
    std::vector<std::string> argv{std::string(buildDir) + "/vabe-drive-host", "--containers", containers.string(),
                                  "--domain", "org_1/docs", "--timeout", "60"};
    // Calls 0, 2 and 4 write and calls 1, 3 and 5 read, so both kinds meet on the database. The
    // three puts also share the folder "up", which does not exist when they start.
    if (i % 2 == 0) {
      const auto local = folder.write("local/" + std::to_string(i) + ".txt", "call " + std::to_string(i));
      argv.insert(argv.end(), {"put", local.string(), "up/" + std::to_string(i) + ".txt"});
    } else {
      argv.insert(argv.end(), {"list", "seed"});
    }
    // std::launch::async is needed: under the default policy a call could wait until get() and the
    // six would run one after another. The lambda copies argv because the vector ends with this
    // pass of the loop.
    calls.push_back(std::async(std::launch::async, [argv] { return runProgram(argv, ""); }));
  }
  for (auto& call : calls) {
    const auto result = call.get();
    EXPECT_EQ(result.exitCode, 0) << result.errors;
  }
  EXPECT_TRUE(std::filesystem::exists(database));
  for (int i = 0; i < 6; i += 2) {
    const auto stored = drive.object("up/" + std::to_string(i) + ".txt");
    ASSERT_TRUE(stored.has_value()) << "up/" << i << ".txt";
    EXPECT_EQ(stored->content, "call " + std::to_string(i));
  }
}

}  // namespace

namespace {

TEST_F(HostCommands, AFolderACrashedHostLeftBehindGoesAtTheNextStart) {
  testsupport::ScopedEnvironment environment;
  const auto temporary = folder.path() / "tmp";
  std::filesystem::create_directories(temporary);
  // The commands run in this process, so setting TMPDIR here decides where the host puts, and
  // looks for, temporary folders.
  environment.set("TMPDIR", temporary.string());
  // A crashed host's temporary folder, with a download that never got used: named
  // as a host names it, and held by no one once its host is gone.
  const auto left = platform::makeLockedEntry(temporary, platform::workFolderNames("vabe-drive-host-")).path;
  folder.write("tmp/" + left.filename().string() + "/inside/fetch-1", "old bytes");
  // A folder of the user's that only looks like one.
  const auto lookAlike = temporary / "vabe-drive-host-4242-a1b2c3";
  // Shares the host's prefix and has a number and a suffix like a real one, yet must survive: a
  // matching prefix is not enough reason to delete a folder.
  folder.write("tmp/vabe-drive-host-4242-a1b2c3/notes.txt", "mine");
  drive.putObject("a.txt", "a");

  ASSERT_EQ(run({"list"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_EQ(TemporaryFolder::read(lookAlike / "notes.txt"), "mine");
  // Exactly one entry, the look-alike, may remain. That also proves that the call removed the
  // temporary folder of its own run.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temporary), std::filesystem::directory_iterator()), 1)
      << "left behind in " << temporary;
}

}  // namespace
