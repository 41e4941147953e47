#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <regex>
#include <set>

#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveSyncState.h"
#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// Eight vabe-drive-host processes on one domain at once, as eight windows of
// one Mac would act on one Drive: each call's outcome must be what the Drive
// holds, no call may fail on another's use of the state database, and the
// store must agree with the Drive after the next change batch.

using namespace testsupport;

namespace {

struct Call {
  std::string name;
  std::vector<std::string> command;
  ProgramResult result;
};

class SeveralHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    buildDir = std::getenv("VABE_BUILD_DIR");
    if (!buildDir) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  }

  // Runs every command as a host process of its own, all at once.
  std::vector<Call> together(std::vector<std::pair<std::string, std::vector<std::string>>> commands) {
    std::vector<Call> calls;
    std::vector<std::future<ProgramResult>> running;
    for (auto& [name, command] : commands) {
      std::vector<std::string> argv{std::string(buildDir) + "/vabe-drive-host"};
      for (auto& argument : domain.arguments(command, {"--timeout", "120"})) argv.push_back(argument);
      calls.push_back({name, command, {}});
      running.push_back(std::async(std::launch::async, [argv] { return runProgram(argv, ""); }));
    }
    for (std::size_t i = 0; i < calls.size(); ++i) calls[i].result = running[i].get();
    return calls;
  }

  // The files the Drive holds and the ones the store lists, as paths.
  std::set<std::string> driveFiles() const { return filesOnDrive(drive); }
  std::set<std::string> storedFiles() const { return filesStored(domain); }

  std::string tree(const std::string& prefix) const {
    std::string shown;
    for (const auto& key : drive.keys(prefix)) shown += key + " ";
    return shown;
  }

  const char* buildDir = nullptr;
  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain{drive.endpoint(), drive.credentials(), folder.path()};
};

// The name the one file of `folder` ends up with on the Drive; "" when it holds none or several.
std::string onlyFileIn(const std::set<std::string>& files, const std::string& folder) {
  std::string found;
  for (const auto& file : files) {
    if (!file.starts_with(folder)) continue;
    if (!found.empty()) return "";
    found = file;
  }
  return found;
}

TEST_F(SeveralHosts, EightHostsAtOnceReportWhatTheDriveHoldsAndTheStoreAgreesAfterChanges) {
  for (const std::string round : {"1", "2"}) {
    drive.putObject("s" + round + "/x.bin", "the renamed file");
    for (const char* file : {"a.txt", "b/c.txt"}) {
      drive.putObject("m" + round + "/" + file, file);
      drive.putObject("k" + round + "/" + file, file);
      drive.putObject("r" + round + "/" + file, file);
      drive.putObject("p" + round + "/" + file, file);
    }
  }
  folder.write("up/one.txt", "1");
  folder.write("up/two/three.txt", "3");
  const auto primed = domain.run({"list"});
  ASSERT_EQ(primed.status, 0) << primed.err;

  std::vector<Call> calls;
  for (const std::string round : {"1", "2"}) {
    // The second round's moves go by copy and delete: the service move is refused.
    if (round == "2")
      drive.configure([](FakeDriveSettings& settings) { settings.moveMode = FakeMoveMode::methodNotAllowed; });
    std::vector<std::pair<std::string, std::vector<std::string>>> commands;
    for (const char* to : {"y1", "y2", "y3", "y4"})
      commands.push_back({"rename", {"mv", "s" + round + "/x.bin", "s" + round + "/" + to + ".bin"}});
    commands.push_back({"move", {"mv", "m" + round, "n" + round}});
    commands.push_back({"move", {"mv", "k" + round, "l" + round}});
    commands.push_back({"put", {"put", "-r", (folder.path() / "up").string(), "p" + round + "/up"}});
    commands.push_back({"remove", {"rm", "-r", "r" + round}});
    auto round_calls = together(commands);

    const auto files = driveFiles();
    const std::string renamed = onlyFileIn(files, "s" + round + "/");
    ASSERT_FALSE(renamed.empty()) << "one file stays in s" << round << "/: " << tree("s" + round + "/");
    int renamedBy = 0;
    for (const auto& call : round_calls) {
      const std::string said = call.result.output + call.result.errors;
      EXPECT_EQ(said.find("locked"), std::string::npos) << call.command.back() << ": " << said;
      EXPECT_GE(call.result.exitCode, 0) << call.command.back() << " ended by signal " << call.result.signal;
      if (call.name == "rename") {
        // The host that renamed the file names the place the Drive holds it at; one that lost
        // to it says where the file went, or that the file was gone from its old name.
        if (call.result.exitCode == 0) EXPECT_NE(said.find("-> " + renamed + "\n"), std::string::npos) << said;
        else EXPECT_TRUE(said.find("moved to \"" + renamed + "\" meanwhile") != std::string::npos ||
                         said.find("nothing on the Drive at \"" + call.command[1] + "\"") != std::string::npos)
            << said;
        renamedBy += call.result.exitCode == 0 ? 1 : 0;
      }
      if (call.name == "move") {
        const std::string from = call.command[1], to = call.command[2];
        const bool moved = drive.object(to + "/b/c.txt").has_value();
        if (call.result.exitCode == 0) {
          EXPECT_TRUE(moved) << said << tree("");
        } else {
          // Failed: not carried out at all, or said to be still going on.
          EXPECT_TRUE(!moved || said.find("pending") != std::string::npos) << said << tree("");
          EXPECT_EQ(said.find("already exists"), std::string::npos) << said << tree("");
        }
      }
      if (call.name == "put" || call.name == "remove") {
        EXPECT_EQ(call.result.exitCode, 0) << said;
      }
    }
    EXPECT_LE(renamedBy, 1) << "the file has one name";
    EXPECT_TRUE(drive.keys("r" + round + "/").empty()) << tree("r" + round + "/");
    for (auto& call : round_calls) calls.push_back(std::move(call));
  }

  const auto changes = domain.run({"changes"});
  ASSERT_EQ(changes.status, 0) << changes.err;
  EXPECT_EQ(storedFiles(), driveFiles()) << changes.out;
}

TEST_F(SeveralHosts, APutIntoAFolderAnotherHostMovesLeavesBothOutcomesTrue) {
  // Service move and copy-based move: the mover is never told of a collision that is
  // not there, and every file put lies on the Drive, in the folder's old place or the new one.
  const struct {
    const char* name;
    FakeMoveMode mode;
  } cases[] = {{"service move", FakeMoveMode::supported}, {"copy and delete", FakeMoveMode::methodNotAllowed}};
  folder.write("up/one.txt", "1");
  folder.write("up/two/three.txt", "3");
  int round = 0;
  for (const auto& c : cases) {
    const std::string from = "m" + std::to_string(round), to = "n" + std::to_string(round);
    ++round;
    for (const char* file : {"a.txt", "b/c.txt"}) drive.putObject(from + "/" + file, file);
    drive.configure([&](FakeDriveSettings& settings) { settings.moveMode = c.mode; });
    const auto listed = domain.run({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto calls = together({{"move", {"mv", from, to}}, {"put", {"put", "-r", (folder.path() / "up").string(), from + "/up"}}});
    for (const auto& call : calls)
      EXPECT_EQ(call.result.exitCode, 0) << c.name << ": " << call.result.output << call.result.errors << tree("");
    EXPECT_TRUE(drive.object(to + "/b/c.txt").has_value()) << c.name << ": " << tree("");
    for (const char* file : {"/up/one.txt", "/up/two/three.txt"})
      EXPECT_TRUE(drive.object(from + file) || drive.object(to + file)) << c.name << ": " << tree("");
  }
}

}  // namespace
