#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/model/DriveSyncState.h"
#include "platform/posix/ProcessIdentity.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// A folder move whose answer never comes back (the connection closed on it,
// also on libcurl's resend; the mover killed mid-request): the next call of
// any kind settles it by what the Drive holds, so this Mac lists what the
// Drive holds, a colleague's file under the old place shows, and the move
// made again works.

using namespace testsupport;

namespace {

class HostMoveRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HostProcesses::buildDirectory()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
    hosts.emplace(domain, HostProcesses::buildDirectory());
  }

  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain{drive.endpoint(), drive.credentials(), folder.path()};
  std::optional<HostProcesses> hosts;
  std::atomic<int> mover{0};
};

struct Case {
  const char* name;
  FakeMoveMode mode;
  // The fault the move meets; the mover's process id is asked for when a kill point is reached.
  std::function<FakeDriveFault(std::function<int()> mover)> fault;
  bool endsMoved;  // where the Drive holds the folder once the call after the failure has settled it
};

TEST_F(HostMoveRecovery, AFolderMoveWithoutAnAnswerIsSettledByTheNextCall) {
  const std::vector<Case> cases{
      {"the move request dropped, also on the resend", FakeMoveMode::supported,
       [](auto) { return FakeDriveFault::drop().on("POST", "", "move").repeat(2); }, false},
      {"the mover killed before its move was applied", FakeMoveMode::supported,
       [](auto victim) { return FakeDriveFault::killPoint(victim).on("POST", "", "move"); }, false},
      {"the mover killed once its move was applied", FakeMoveMode::supported,
       [](auto victim) { return FakeDriveFault::killPoint(victim, true).on("POST", "", "move"); }, true},
      {"copy and delete, the copy request dropped, also on the resend", FakeMoveMode::methodNotAllowed,
       [](auto) { return FakeDriveFault::drop().on("PUT", "/docs/new*/*").repeat(2); }, true},
      {"copy and delete, the mover killed at its third copy", FakeMoveMode::methodNotAllowed,
       [](auto victim) { return FakeDriveFault::killPoint(victim).on("PUT", "/docs/new*/*").after(2); }, true},
      {"copy and delete, the mover killed after a delete", FakeMoveMode::methodNotAllowed,
       [](auto victim) { return FakeDriveFault::killPoint(victim, true).on("DELETE", "/docs/old*/*").after(1); },
       true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(round++);
    const std::string from = "old" + n, to = "new" + n;
    std::set<std::string> originals;
    for (const char* file : {"a.txt", "b.txt", "c/d.txt", "c/e.txt", "f.txt"}) {
      drive.putObject(from + "/" + file, file);
      originals.insert(file);
    }
    drive.configure([&](FakeDriveSettings& settings) { settings.moveMode = c.mode; });
    ASSERT_EQ(hosts->run({"changes"}).result.exitCode, 0);

    drive.addFault(c.fault([this] { return mover.load(); }));
    const auto moved = hosts->run({"mv", from, to}, 60, [this](int pid) { mover = pid; });
    EXPECT_NE(moved.result.exitCode, 0) << moved.said();
    drive.clearFaults();
    // Something a colleague adds meanwhile, where the folder was.
    drive.putObject(from + "/colleague.txt", "theirs");

    const auto changes = hosts->run({"changes"});
    ASSERT_EQ(changes.result.exitCode, 0) << changes.said();
    EXPECT_EQ(filesStored(domain), filesOnDrive(drive)) << changes.said();
    // The folder lies whole in one place, each object once.
    const std::string whole = c.endsMoved ? to : from, emptied = c.endsMoved ? from : to;
    for (const auto& file : originals) {
      EXPECT_TRUE(drive.object(whole + "/" + file)) << file << ": " << shown(filesOnDrive(drive));
      EXPECT_FALSE(drive.object(emptied + "/" + file)) << file << ": " << shown(filesOnDrive(drive));
    }
    EXPECT_TRUE(filesStored(domain).contains(from + "/colleague.txt") ||
                filesStored(domain).contains(to + "/colleague.txt"));

    if (!c.endsMoved) {
      // Trying again, as the failure said, works.
      const auto again = hosts->run({"mv", from, to});
      EXPECT_EQ(again.result.exitCode, 0) << again.said();
      for (const auto& file : originals) EXPECT_TRUE(drive.object(to + "/" + file)) << file;
      ASSERT_EQ(hosts->run({"changes"}).result.exitCode, 0);
      EXPECT_EQ(filesStored(domain), filesOnDrive(drive));
    }
  }
}

TEST_F(HostMoveRecovery, AListingOrADownloadSettlesItToo) {
  // Any call answers what the Drive holds: the first call after the failure is a listing here.
  drive.putObject("old/a.txt", "a");
  drive.putObject("keep.txt", "k");
  ASSERT_EQ(hosts->run({"changes"}).result.exitCode, 0);
  drive.addFault(FakeDriveFault::drop().on("POST", "", "move").repeat(2));
  EXPECT_NE(hosts->run({"mv", "old", "new"}).result.exitCode, 0);
  drive.clearFaults();
  const auto listed = hosts->run({"list", "old"});
  EXPECT_EQ(listed.result.exitCode, 0) << listed.said();
  EXPECT_NE(listed.result.output.find("a.txt"), std::string::npos) << listed.said();
  EXPECT_EQ(filesStored(domain), filesOnDrive(drive));

  drive.addFault(FakeDriveFault::drop().on("POST", "", "move").repeat(2));
  EXPECT_NE(hosts->run({"mv", "old", "new"}).result.exitCode, 0);
  drive.clearFaults();
  const auto fetched = hosts->run({"get", "keep.txt", (folder.path() / "keep.txt").string()});
  EXPECT_EQ(fetched.result.exitCode, 0) << fetched.said();
  EXPECT_EQ(filesStored(domain), filesOnDrive(drive));
}

TEST_F(HostMoveRecovery, ARenameLeftBehindByAFolderMoveDoesNotHoldUpTheItem) {
  // A host renamed d/f.txt to d/h.txt and its request ended before the Drive
  // heard of it, while another host moved d to e: the rename is pending for a
  // place its item no longer lies at. Moving the item again neither spins nor
  // waits, whether the rename's owner had ended before or ends while the move waits for it.
  for (const bool endsWhileWaited : {false, true}) {
    SCOPED_TRACE(endsWhileWaited ? "its owner ends while the move waits" : "its owner had ended");
    for (const auto& key : drive.keys()) drive.removeObject(key);
    drive.putObject("e/h.txt", "f");
    drive.putObject("e/g.txt", "g");
    ASSERT_EQ(hosts->run({"changes"}).result.exitCode, 0);
    auto store = VabeKit::DriveSyncState::make(VabeKit::DriveDomainFiles(domain.container(), "org_1").state("docs"));
    const auto item = store->itemWithPath("e/h.txt");
    ASSERT_TRUE(item);
    store->beginRename({item->id, "d/f.txt", "d/h.txt"});
    const std::string owner = endsWhileWaited ? platform::currentProcessIdentity() : "999999999:1";
    ASSERT_TRUE(store->claimItem(item->id, owner, [](const std::string&) { return true; }));

    std::future<HostProcessRun> moving =
        std::async(std::launch::async, [&] { return hosts->run({"mv", "e/h.txt", "e/i.txt"}, 10); });
    if (endsWhileWaited) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      store->releaseItem(item->id, owner);
    }
    const auto moved = moving.get();
    EXPECT_EQ(moved.result.exitCode, 0) << moved.said();
    EXPECT_LT(moved.seconds, 10) << moved.said();
    EXPECT_EQ(filesOnDrive(drive), (std::set<std::string>{"e/g.txt", "e/i.txt"}));
    ASSERT_EQ(hosts->run({"changes"}).result.exitCode, 0);
    EXPECT_EQ(filesStored(domain), filesOnDrive(drive));
  }
}

}  // namespace
