#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// Several vabe-drive-host processes on one domain move folders, rename, put
// and delete at once, one folder moved and removed by two of them at the same
// time, and some of them are killed with SIGKILL at random points (seeded;
// VABE_KILL_SEED repeats a run). Whatever was killed where, the hosts that
// survive end within their --timeout, and after one `changes` this Mac lists
// what the Drive holds, with every object once and every moved folder whole
// in one place.

using namespace testsupport;

namespace {

constexpr int kTimeoutSeconds = 60;
constexpr int kFolderFiles = 16;

// A process to kill, held by a descriptor of its own so that a process id
// handed out again after it ended is never hit.
class Victim {
 public:
  void started(int pid) {
    std::lock_guard lock(mutex_);
    descriptor_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  }
  // Kills it, when it still runs, and waits until it has ended. Gives 0: as a
  // kill point's victim, nothing is left for the endpoint to kill.
  int kill() {
    std::lock_guard lock(mutex_);
    if (descriptor_ < 0) return 0;
    if (::syscall(SYS_pidfd_send_signal, descriptor_, SIGKILL, nullptr, 0) != 0) return 0;
    pollfd ended{descriptor_, POLLIN, 0};
    ::poll(&ended, 1, 20000);
    return 0;
  }
  ~Victim() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

 private:
  std::mutex mutex_;
  int descriptor_ = -1;
};

struct Call {
  Call(std::string name, std::vector<std::string> command, bool mustSucceed = false)
      : name(std::move(name)), command(std::move(command)), mustSucceed(mustSucceed) {}

  std::string name;
  std::vector<std::string> command;
  bool mustSucceed = false;  // when it survives
  int killAfterMs = -1;      // -1: not killed by the test (the mover may still meet its kill point)
  std::shared_ptr<Victim> victim = std::make_shared<Victim>();
  HostProcessRun run{};
  bool killed() const { return run.result.signal == SIGKILL; }
};

std::set<std::string> without(const std::set<std::string>& these, const std::set<std::string>& those) {
  std::set<std::string> left;
  std::set_difference(these.begin(), these.end(), those.begin(), those.end(), std::inserter(left, left.end()));
  return left;
}

// What each call said and how it ended, for a failing check's message.
std::string story(const std::vector<Call>& calls) {
  std::string text;
  for (const auto& call : calls) {
    text += "--- " + call.name + ": " +
            (call.killed() ? std::string("killed") : "exit " + std::to_string(call.run.result.exitCode)) + "\n" +
            call.run.said();
  }
  return text;
}

class KilledHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HostProcesses::buildDirectory()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
    hosts.emplace(domain, HostProcesses::buildDirectory());
    folder.write("up/one.txt", "1");
    folder.write("up/two/three.txt", "3");
  }

  void together(std::vector<Call>& calls) {
    std::vector<std::future<void>> running;
    for (auto& call : calls) {
      running.push_back(std::async(std::launch::async, [this, &call] {
        call.run = hosts->run(call.command, kTimeoutSeconds, [&call](int pid) { call.victim->started(pid); });
      }));
      if (call.killAfterMs >= 0) {
        running.push_back(std::async(std::launch::async, [&call] {
          std::this_thread::sleep_for(std::chrono::milliseconds(call.killAfterMs));
          call.victim->kill();
        }));
      }
    }
    for (auto& done : running) done.get();
  }

  // How many of `names` the Drive holds.
  int heldOf(const std::vector<std::string>& names) const {
    int held = 0;
    for (const auto& name : names) held += drive.object(name) ? 1 : 0;
    return held;
  }

  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain{drive.endpoint(), drive.credentials(), folder.path()};
  std::optional<HostProcesses> hosts;
};

TEST_F(KilledHosts, WhateverIsKilledTheNextChangesAgreesWithTheDrive) {
  unsigned seed = std::random_device{}();
  if (const char* given = std::getenv("VABE_KILL_SEED")) seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  std::cout << "kill seed: " << seed << " (VABE_KILL_SEED=" << seed << " repeats this run)" << std::endl;
  RecordProperty("kill_seed", std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

  const struct {
    const char* name;
    FakeMoveMode mode;
  } drives[] = {{"with the move extension", FakeMoveMode::supported},
                {"without the move extension", FakeMoveMode::methodNotAllowed}};
  int round = 0;
  for (const auto& kind : drives) {
    for (int repeat = 0; repeat < 2; ++repeat, ++round) {
      const std::string t = std::to_string(round);
      SCOPED_TRACE(std::string(kind.name) + ", round " + t + ", seed " + std::to_string(seed));
      const std::string big = "big" + t, moved = "moved" + t;
      std::vector<std::string> originals;
      for (int i = 0; i < kFolderFiles; ++i) {
        const std::string file = (i % 4 == 3 ? "sub/f" : "f") + std::to_string(i) + ".txt";
        drive.putObject(big + "/" + file, file);
        originals.push_back(file);
      }
      drive.putObject(big + "/keep.txt", "keep");
      drive.putObject("s" + t + "/x.bin", "the renamed file");
      for (const char* file : {"a.txt", "b/c.txt"}) {
        drive.putObject("g" + t + "/" + file, file);
        drive.putObject("r" + t + "/" + file, file);
      }
      // Moved and removed at once.
      const std::vector<std::string> contested{"a.txt", "b.txt", "c/d.txt", "c/e.txt", "f.txt", "g/h.txt"};
      for (const auto& file : contested) drive.putObject("q" + t + "/" + file, file);
      drive.configure([&](FakeDriveSettings& settings) { settings.moveMode = kind.mode; });
      const auto primed = hosts->run({"changes"}, kTimeoutSeconds);
      ASSERT_EQ(primed.result.exitCode, 0) << primed.said();

      const std::string up = (folder.path() / "up").string();
      std::vector<Call> calls{
          {"move", {"mv", big, moved}},
          {"rename", {"mv", "s" + t + "/x.bin", "s" + t + "/y.bin"}},
          {"small move", {"mv", "g" + t, "h" + t}},
          {"put", {"put", "-r", up, "p" + t + "/up"}, true},
          {"remove", {"rm", "-r", "r" + t}, true},
          {"put into the moving folder", {"put", "-r", up, big + "/up"}},
          {"rename in the moving folder", {"mv", big + "/keep.txt", big + "/kept.txt"}},
          {"move of a folder being removed", {"mv", "q" + t, "w" + t}},
          {"removal of a folder being moved", {"rm", "-r", "q" + t}},
      };
      Call& contestedMove = calls[7];
      // The big move dies at a request of its own, before or after the Drive applied it.
      const bool applied = pick(0, 1) == 1;
      if (kind.mode == FakeMoveMode::supported) {
        drive.addFault(FakeDriveFault::killPoint([&] { return calls[0].victim->kill(); }, applied)
                           .on("POST", "", "move"));
      } else if (pick(0, 1) == 0) {
        drive.addFault(FakeDriveFault::killPoint([&] { return calls[0].victim->kill(); }, applied)
                           .on("PUT", "/docs/" + moved + "/*")
                           .after(pick(0, kFolderFiles)));
      } else {
        drive.addFault(FakeDriveFault::killPoint([&] { return calls[0].victim->kill(); }, applied)
                           .on("DELETE", "/docs/" + big + "/*")
                           .after(pick(0, kFolderFiles)));
      }
      // The other mover dies at a listing of its new place: the copies it finds
      // there, or its reading back of the folder once moved.
      if (pick(0, 1) == 1) {
        drive.addFault(FakeDriveFault::killPoint([&] { return contestedMove.victim->kill(); })
                           .on("GET", "/docs", "prefix=w" + t + "/")
                           .after(pick(0, 1)));
      }
      // And one or two others at a moment of their own.
      for (int victims = pick(1, 2); victims > 0; --victims)
        calls[static_cast<std::size_t>(pick(1, static_cast<int>(calls.size()) - 1))].killAfterMs = pick(0, 1500);
      together(calls);
      drive.clearFaults();

      for (const auto& call : calls) {
        const std::string said = call.run.said();
        EXPECT_LT(call.run.seconds, kTimeoutSeconds) << call.name << " waited too long: " << said;
        // What a call says when a wait ran out: none waited for a host that was killed.
        for (const char* ranOut : {"nothing moved", "all the time this command waited", "stayed locked"})
          EXPECT_EQ(said.find(ranOut), std::string::npos) << call.name << ": " << said;
        if (call.killed()) continue;
        EXPECT_GE(call.run.result.exitCode, 0) << call.name << " ended by signal " << call.run.result.signal;
        if (call.mustSucceed) {
          EXPECT_EQ(call.run.result.exitCode, 0) << call.name << ": " << said;
        }
      }

      const auto changes = hosts->run({"changes"}, kTimeoutSeconds);
      ASSERT_EQ(changes.result.exitCode, 0) << changes.said();
      const auto onDrive = filesOnDrive(drive);
      const auto stored = filesStored(domain);
      EXPECT_EQ(stored, onDrive) << "stored, not on the Drive: " << shown(without(stored, onDrive))
                                 << "\non the Drive, not stored: " << shown(without(onDrive, stored)) << "\n"
                                 << changes.said() << "\nWhat each call said:\n"
                                 << story(calls);

      // Every moved folder whole in one place, each object once.
      int atOld = 0, atNew = 0;
      for (const auto& file : originals) {
        const int old = drive.object(big + "/" + file) ? 1 : 0, now = drive.object(moved + "/" + file) ? 1 : 0;
        EXPECT_EQ(old + now, 1) << file << ": " << shown(onDrive);
        atOld += old;
        atNew += now;
      }
      EXPECT_TRUE(atOld == 0 || atNew == 0) << "split: " << shown(onDrive);
      EXPECT_EQ(heldOf({big + "/keep.txt", big + "/kept.txt", moved + "/keep.txt", moved + "/kept.txt"}), 1)
          << shown(onDrive);
      const int smallOld = heldOf({"g" + t + "/a.txt", "g" + t + "/b/c.txt"});
      const int smallNew = heldOf({"h" + t + "/a.txt", "h" + t + "/b/c.txt"});
      EXPECT_TRUE((smallOld == 2 && smallNew == 0) || (smallOld == 0 && smallNew == 2)) << shown(onDrive);
      EXPECT_EQ(heldOf({"s" + t + "/x.bin", "s" + t + "/y.bin"}), 1) << shown(onDrive);
      for (const char* file : {"/up/one.txt", "/up/two/three.txt"})
        EXPECT_LE(heldOf({big + file, moved + file}), 1) << file << ": " << shown(onDrive);
      if (!calls[3].killed()) {
        EXPECT_EQ(heldOf({"p" + t + "/up/one.txt", "p" + t + "/up/two/three.txt"}), 2) << shown(onDrive);
      }
      if (!calls[4].killed()) {
        EXPECT_TRUE(drive.keys("r" + t + "/").empty()) << shown(onDrive);
      }
      // What the removal left of the contested folder lies in one place, each file once.
      int contestedOld = 0, contestedNew = 0;
      for (const auto& file : contested) {
        const int old = drive.object("q" + t + "/" + file) ? 1 : 0, now = drive.object("w" + t + "/" + file) ? 1 : 0;
        EXPECT_LE(old + now, 1) << file << ": " << shown(onDrive);
        contestedOld += old;
        contestedNew += now;
      }
      EXPECT_TRUE(contestedOld == 0 || contestedNew == 0) << "split: " << shown(onDrive);
    }
  }
}

}  // namespace
