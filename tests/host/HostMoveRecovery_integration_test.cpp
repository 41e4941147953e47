#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
// made again works. A move killed after another host emptied its folder, or
// one a colleague wrote into meanwhile, ends whole all the same.

using namespace testsupport;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names `list` shows in a folder, a folder's with "/" after it, as the
// host prints them; absent when `list` refused (nothing on the Drive there).
std::optional<std::set<std::string>> namesListed(const HostProcessRun& listed) {
  if (listed.result.exitCode != 0) return std::nullopt;
  // Each item's line: two spaces, the kind in 7 columns, the size in 12, two
  // spaces, the date in 16, two spaces, then the name.
  constexpr std::size_t nameColumn = 2 + 7 + 12 + 2 + 16 + 2;
  std::set<std::string> names;
  for (const auto& line : linesOf(listed.result.output)) {
    if ((line.starts_with("  file ") || line.starts_with("  folder ")) && line.size() > nameColumn)
      names.insert(line.substr(nameColumn));
  }
  return names;
}

// What the Drive holds directly in a folder, named as `list` names it; absent when it holds nothing there.
std::optional<std::set<std::string>> namesOnDrive(const FakeDriveEndpoint& drive, const std::string& folder) {
  std::set<std::string> names;
  for (const auto& path : filesOnDrive(drive, folder + "/")) {
    const std::string rest = path.substr(folder.size() + 1);
    const auto slash = rest.find('/');
    names.insert(slash == std::string::npos ? rest : rest.substr(0, slash + 1));
  }
  if (names.empty()) return std::nullopt;
  return names;
}

std::string shownNames(const std::optional<std::set<std::string>>& names) {
  return names ? testsupport::shown(*names) : std::string("(not shown)");
}

class HostMoveRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HostProcesses::buildDirectory()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
    hosts.emplace(domain, HostProcesses::buildDirectory());
  }

  // Whether `list` shows each folder as the Drive holds it, folders under it
  // included: a settle that undid a move the Drive holds leaves the moved
  // folder's rows at the old place.
  void expectListedAsOnDrive(const std::vector<std::string>& folders, const std::string& context) {
    for (const auto& place : folders) {
      const auto listed = hosts->run({"list", place});
      EXPECT_EQ(namesListed(listed), namesOnDrive(drive, place))
          << place << " listed as " << shownNames(namesListed(listed))
          << "; the Drive: " << shownNames(namesOnDrive(drive, place))
          << "\n" << context << listed.said();
    }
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
    // Before anything reads the Drive again, this Mac shows both places as they
    // are, and the settling call kept the folder's items: a settle that undid a
    // move the Drive holds, or finished one it lacks, would report them deleted.
    expectListedAsOnDrive({whole, emptied}, changes.said());
    for (const auto& line : linesOf(changes.said())) {
      if (!line.starts_with("    deleted  ")) continue;
      for (const auto& file : originals)
        EXPECT_FALSE(line.ends_with("/" + file)) << line << "\n" << changes.said();
    }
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
        std::async(std::launch::async, [&] { return hosts->run({"mv", "e/h.txt", "e/i.txt"}, 60); });
    if (endsWhileWaited) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      store->releaseItem(item->id, owner);
    }
    const auto moved = moving.get();
    EXPECT_EQ(moved.result.exitCode, 0) << moved.said();
    // Far less than the timeout it would wait out, however loaded the machine.
    EXPECT_LT(moved.seconds, 30) << moved.said();
    EXPECT_EQ(filesOnDrive(drive), (std::set<std::string>{"e/g.txt", "e/i.txt"}));
    ASSERT_EQ(hosts->run({"changes"}).result.exitCode, 0);
    EXPECT_EQ(filesStored(domain), filesOnDrive(drive));
  }
}

TEST_F(HostMoveRecovery, ARemovalRacingAKilledMoveOfTheSameFolderLeavesNoRowTheDriveLacks) {
  // On a Drive without the move extension: `rm -r f` lists f; `mv f g` begins,
  // so this Mac shows g; the removal deletes every object; the mover finds
  // nothing left to copy and is killed while it reads its new place back.
  drive.configure([](FakeDriveSettings& settings) { settings.moveMode = FakeMoveMode::methodNotAllowed; });
  for (const char* file : {"a.txt", "b.txt", "s0/c.txt", "s0/d.txt", "s1/e.txt", "s1/f.txt"})
    drive.putObject(std::string("f/") + file, file);
  ASSERT_EQ(hosts->run({"changes"}).result.exitCode, 0);

  auto removal = std::make_shared<FakeDriveHold>();
  drive.addFault(FakeDriveFault::holdAt(removal).on("POST", "/docs", "delete"));
  auto removing = std::async(std::launch::async, [this] { return hosts->run({"rm", "-r", "f"}); });
  ASSERT_TRUE(removal->waitForArrivals(1));

  auto move = std::make_shared<FakeDriveHold>();
  drive.addFault(FakeDriveFault::holdAt(move).on("POST", "/docs", "move"));
  auto moving = std::async(std::launch::async,
                           [this] { return hosts->run({"mv", "f", "g"}, 60, [this](int pid) { mover = pid; }); });
  ASSERT_TRUE(move->waitForArrivals(1));
  removal->release();
  const auto removed = removing.get();
  EXPECT_EQ(removed.result.exitCode, 0) << removed.said();
  EXPECT_TRUE(filesOnDrive(drive).empty()) << shown(filesOnDrive(drive));

  // The mover lists g twice: for copies of its own already there, then to read it back.
  drive.addFault(FakeDriveFault::killPoint([this] { return mover.load(); }).on("GET", "/docs", "prefix=g/").after(1));
  move->release();
  const auto moved = moving.get();
  EXPECT_EQ(moved.result.signal, SIGKILL) << moved.said();
  drive.clearFaults();

  const auto changes = hosts->run({"changes"});
  ASSERT_EQ(changes.result.exitCode, 0) << changes.said();
  EXPECT_EQ(filesStored(domain), filesOnDrive(drive)) << changes.said();
  expectListedAsOnDrive({"g", "g/s0", "f"}, changes.said());
}

TEST_F(HostMoveRecovery, AKilledCopyMoveThatMeetsAColleaguesObjectInItsNewPlaceEndsWhole) {
  // A copy-based move is killed at its fourth copy; a colleague then writes
  // into its new place, once under a name the move still needs. Whichever call
  // comes next finishes the move: every file of the folder in the new place
  // once, the colleague's objects kept, and the file that needed their name
  // beside it as a conflicted copy. The move's journal goes with its end.
  drive.configure([](FakeDriveSettings& settings) { settings.moveMode = FakeMoveMode::methodNotAllowed; });
  const std::vector<std::string> files{"f1.txt", "f2.txt", "s1/f3.txt", "s1/f4.txt", "s2/f5.txt", "s2/f6.txt"};
  struct Next {
    const char* name;
    std::vector<std::string> (*command)(const std::string& from, const std::string& to);
    bool succeeds;
  };
  const std::vector<Next> nexts{
      {"changes", [](const std::string&, const std::string&) { return std::vector<std::string>{"changes"}; }, true},
      {"a listing of the new place",
       [](const std::string&, const std::string& to) { return std::vector<std::string>{"list", to + "/s2"}; }, true},
      // Made again, the move finds the folder already moved.
      {"the same move again",
       [](const std::string& from, const std::string& to) { return std::vector<std::string>{"mv", from, to}; }, false},
  };
  int round = 0;
  for (const auto& next : nexts) {
    SCOPED_TRACE(next.name);
    const std::string n = std::to_string(round++);
    const std::string from = "a" + n, to = "b" + n;
    for (const auto& file : files) drive.putObject(from + "/" + file, "mine: " + file);
    ASSERT_EQ(hosts->run({"changes"}).result.exitCode, 0);

    drive.addFault(FakeDriveFault::killPoint([this] { return mover.load(); }).on("PUT", "/docs/" + to + "/*").after(3));
    const auto moved = hosts->run({"mv", from, to}, 60, [this](int pid) { mover = pid; });
    ASSERT_EQ(moved.result.signal, SIGKILL) << moved.said();
    drive.clearFaults();
    drive.putObject(to + "/s2/f6.txt", "theirs");
    drive.putObject(to + "/s2/new.txt", "theirs too");

    const auto after = hosts->run(next.command(from, to));
    EXPECT_EQ(after.result.exitCode == 0, next.succeeds) << after.said();
    EXPECT_EQ(after.said().find("moved "), std::string::npos) << after.said();

    const auto onDrive = filesOnDrive(drive);
    EXPECT_TRUE(drive.keys(from + "/").empty()) << shown(onDrive);
    for (const auto& file : files) {
      int copies = 0;
      for (const auto& object : drive.objects(to + "/")) copies += object.content == "mine: " + file ? 1 : 0;
      EXPECT_EQ(copies, 1) << file << ": " << shown(onDrive);
    }
    ASSERT_TRUE(drive.object(to + "/s2/f6.txt"));
    EXPECT_EQ(drive.object(to + "/s2/f6.txt")->content, "theirs");
    ASSERT_TRUE(drive.object(to + "/s2/new.txt"));
    EXPECT_EQ(drive.object(to + "/s2/new.txt")->content, "theirs too");
    EXPECT_EQ(filesOnDrive(drive, to + "/s2/").size(), 4u) << shown(onDrive);

    EXPECT_EQ(filesStored(domain), onDrive) << after.said();
    auto store = VabeKit::DriveSyncState::make(VabeKit::DriveDomainFiles(domain.container(), "org_1").state("docs"));
    EXPECT_TRUE(store->journaledCopiesOf({"", from + "/", to + "/"}).empty());
    EXPECT_TRUE(store->pendingRenames().empty());
    EXPECT_TRUE(store->rereads().empty());
    expectListedAsOnDrive({to, to + "/s2", from}, after.said());
  }
}

}  // namespace
