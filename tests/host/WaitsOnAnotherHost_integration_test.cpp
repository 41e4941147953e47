#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>

#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/OtherDatabaseConnection.h"
#include "support/TemporaryFolder.h"

// A vabe-drive-host call that must wait for another one on the same Mac: one
// host moves a folder while the Drive holds its move request (or, on a Drive
// without the move extension, its first copy), and others put into the folder's
// new place or rename an item in it. Ctrl-C or SIGTERM ends a waiting call at
// once, and the call says which process it waited for, whether it was cut
// short or its wait ran out.

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string pidText(const std::string& words, int pid) { return words + std::to_string(pid); }

using Running = BackgroundHost;

class WaitsOnAnotherHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
    local = folder.write("local/up.txt", "twelve bytes");
  }

  Running start(const std::vector<std::string>& command, const std::string& timeout = "120") {
    return startHost(domain, command, {"--timeout", timeout});
  }

  // Starts moving `from` to `to` with its move request (its first copy, on a Drive without
  // the move extension) held at the Drive; gives the mover once that request arrived, that
  // is once the folder's rows stand at `to` on this Mac and the mover holds it.
  Running startHeldMove(const std::string& from, const std::string& to, const std::shared_ptr<FakeDriveHold>& hold) {
    if (drive.settings().moveMode == FakeMoveMode::supported)
      drive.addFault(FakeDriveFault::holdAt(hold).on("POST", "/docs", "move"));
    else
      drive.addFault(FakeDriveFault::holdAt(hold).on("PUT", "/docs/" + to + "/*"));
    Running mover = start({"mv", from, to});
    EXPECT_TRUE(hold->waitForArrivals(1, 120s)) << "the move request never came";
    return mover;
  }

  // Leaves in the state database an upload that a killed host left open on the Drive. The
  // first write request of every host aborts it before anything else, and the Drive holds
  // those aborts at `begun`: an abort held there shows that a host's request has begun,
  // so a signal that comes then finds it on its way to its wait, not before it.
  void leaveOpenUpload(const std::shared_ptr<FakeDriveHold>& begun) {
    OtherDatabaseConnection(stateDatabaseOf(domain))
        .exec("INSERT OR REPLACE INTO uploads(id, path, owner) VALUES('left-by-a-killed-host', 'left.bin', "
              "'2147483647:1')");
    drive.addFault(FakeDriveFault::holdAt(begun).on("DELETE", "", "uploadId").repeat(0));
  }

  std::string tree() const {
    std::string shown;
    for (const auto& key : drive.keys()) shown += key + " ";
    return shown;
  }

  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain{drive.endpoint(), drive.credentials(), folder.path()};
  std::filesystem::path local;
};

TEST_F(WaitsOnAnotherHost, CtrlCAndSigtermEndACallWaitingForAnotherHostsMoveAtOnce) {
  struct Case {
    int signal;
    int status;
  };
  int round = 0;
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(c.signal);
    const std::string from = "m" + std::to_string(round), to = "n" + std::to_string(round);
    ++round;
    drive.putObject(from + "/a.txt", "a");
    drive.putObject(from + "/b/c.txt", "c");
    const auto listed = domain.run({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;

    auto hold = std::make_shared<FakeDriveHold>();
    auto begun = std::make_shared<FakeDriveHold>();
    drive.clearFaults();
    Running mover = startHeldMove(from, to, hold);
    leaveOpenUpload(begun);
    // Without the signal they would wait for the mover until their timeout runs out.
    Running put = start({"put", local.string(), to + "/up.txt"}, signalledCallTimeout);
    Running rename = start({"mv", to + "/a.txt", to + "/z.txt"}, signalledCallTimeout);
    // Both requests have begun: from there on nothing but the mover's claim stops them.
    ASSERT_TRUE(begun->waitForArrivals(2, 120s));

    for (Running* waiting : {&put, &rename}) {
      const auto [result, took] = signalHost(*waiting, c.signal);
      EXPECT_EQ(result.exitCode, c.status) << result.errors;
      EXPECT_LT(took, endsAfterASignalWithin) << "the call went on after the signal: " << result.errors;
      EXPECT_TRUE(has(result.errors, ": interrupted: ")) << result.errors;
      // Cut short in its wait, it says what it waited for.
      EXPECT_TRUE(has(result.errors, pidText("while another process on this Mac (vabe-drive-host, pid ",
                                             mover.pid->load()) + ") held \"" + to + "/\""))
          << result.errors;
    }

    // The mover goes on, and the Drive has nothing of the cancelled calls.
    begun->release();
    hold->release();
    const auto moved = mover.result.get();
    EXPECT_EQ(moved.exitCode, 0) << moved.output << moved.errors;
    EXPECT_TRUE(drive.object(to + "/a.txt") && drive.object(to + "/b/c.txt")) << tree();
    EXPECT_FALSE(drive.object(to + "/up.txt") || drive.object(to + "/z.txt")) << tree();
    EXPECT_TRUE(drive.keys(from + "/").empty()) << tree();

    // One change batch later this Mac shows the Drive's state.
    const auto changes = domain.run({"changes"});
    ASSERT_EQ(changes.status, 0) << changes.err;
    const auto shown = domain.run({"list", to});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(has(shown.out, "a.txt") && has(shown.out, "b/")) << shown.out;
    EXPECT_FALSE(has(shown.out, "up.txt") || has(shown.out, "z.txt")) << shown.out;
  }
}

TEST_F(WaitsOnAnotherHost, AWaitThatRunsOutNamesTheOtherProcessAndTheItemItHolds) {
  drive.putObject("m/a.txt", "a");
  const auto listed = domain.run({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;

  auto hold = std::make_shared<FakeDriveHold>();
  Running mover = startHeldMove("m", "n", hold);
  folder.write("tree/x.txt", "x");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"mv", "n/a.txt", "n/z.txt"}, std::vector<std::string>{"put", local.string(), "n/up.txt"},
        std::vector<std::string>{"put", "-r", (folder / "tree").string(), "n"}}) {
    SCOPED_TRACE(command[0]);
    const auto result = start(command, "3").result.get();
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_TRUE(has(result.errors, ": another process on this Mac is moving or renaming \"n/\" and held it all the "
                                   "time this command waited.\n  The other process: vabe-drive-host, pid " +
                                       std::to_string(mover.pid->load()) + "\n  Wait for that process to end"))
        << result.errors;
    EXPECT_FALSE(has(result.errors, "no answer")) << result.errors;
  }
  hold->release();
  const auto moved = mover.result.get();
  EXPECT_EQ(moved.exitCode, 0) << moved.output << moved.errors;
  EXPECT_TRUE(drive.object("n/a.txt").has_value()) << tree();
  EXPECT_FALSE(drive.object("n/z.txt") || drive.object("n/up.txt") || drive.object("n/tree/x.txt")) << tree();
}

TEST_F(WaitsOnAnotherHost, PutRIntoAFolderAnotherHostMovesEndsAtCtrlCAndNamesTheMover) {
  folder.write("tree/x.txt", "x");
  folder.write("tree/sub/y.txt", "y");
  int round = 0;
  for (const FakeMoveMode mode : {FakeMoveMode::supported, FakeMoveMode::methodNotAllowed}) {
    SCOPED_TRACE(mode == FakeMoveMode::supported ? "with the move extension" : "moved by copying");
    drive.configure([mode](FakeDriveSettings& settings) { settings.moveMode = mode; });
    const std::string from = "m" + std::to_string(round), to = "n" + std::to_string(round);
    ++round;
    drive.putObject(from + "/a.txt", "a");
    drive.putObject(from + "/b/c.txt", "c");
    const auto listed = domain.run({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;

    auto hold = std::make_shared<FakeDriveHold>();
    auto begun = std::make_shared<FakeDriveHold>();
    drive.clearFaults();
    Running mover = startHeldMove(from, to, hold);
    leaveOpenUpload(begun);
    // Its wait runs out long after the signal: the signal, not the timeout, ends it.
    Running putTree = start({"put", "-r", (folder / "tree").string(), to}, signalledCallTimeout);
    ASSERT_TRUE(begun->waitForArrivals(1, 120s));
    const auto [result, took] = signalHost(putTree, SIGINT);
    EXPECT_EQ(result.exitCode, 130) << result.errors;
    EXPECT_LT(took, endsAfterASignalWithin) << "the call went on after the signal: " << result.errors;
    EXPECT_TRUE(has(result.errors, "put: interrupted: the new folder " + to + "/tree was cancelled while another "
                                   "process on this Mac (vabe-drive-host, pid " +
                                       std::to_string(mover.pid->load()) + ") held \"" + to + "/\""))
        << result.errors;

    begun->release();
    hold->release();
    const auto moved = mover.result.get();
    EXPECT_EQ(moved.exitCode, 0) << moved.output << moved.errors;
    EXPECT_EQ(filesOnDrive(drive, to + "/"), (std::set<std::string>{to + "/a.txt", to + "/b/c.txt"}))
        << shown(filesOnDrive(drive));
    EXPECT_TRUE(drive.keys(from + "/").empty()) << tree();
    const auto changes = domain.run({"changes"});
    ASSERT_EQ(changes.status, 0) << changes.err;
    const auto shownThere = domain.run({"list", to});
    ASSERT_EQ(shownThere.status, 0) << shownThere.err;
    EXPECT_TRUE(has(shownThere.out, "a.txt") && !has(shownThere.out, "tree")) << shownThere.out;
  }
}

}  // namespace
