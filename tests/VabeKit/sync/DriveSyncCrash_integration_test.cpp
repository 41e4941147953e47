// Crashes: a process running the engine (drive-sync-child) is killed with
// SIGKILL at chosen points of a multipart put, a move of a folder by copying
// and a recursive delete. The next start must find the store and the bucket
// in step, nothing lost or doubled, no unfinished multipart upload, no work
// folder left behind, and a sound database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <map>
#include <thread>

#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveSyncState.h"
#include "VabeKit/sync/DriveSync.h"
#include "support/ChildProcess.h"
#include "support/DriveSyncHarness.h"
#include "support/FakeDriveEndpoint.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kPartSize = 64 * 1024;

using Contents = std::map<std::string, std::string>;

// One column of a query on a connection of our own.
std::vector<std::string> column(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> values;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int, char** row, char**) {
          static_cast<std::vector<std::string>*>(out)->push_back(row[0] ? row[0] : "");
          return 0;
        },
        &values, nullptr);
  }
  sqlite3_close(db);
  return values;
}

class Crashes : public ::testing::Test {
 protected:
  Crashes() : drive(withoutServiceMove()) { fs::create_directories(temporary); }

  static FakeDriveSettings withoutServiceMove() {
    FakeDriveSettings settings;
    settings.moveMode = FakeMoveMode::methodNotAllowed;
    return settings;
  }

  // Runs one command of the child. A kill point, when given, ends it at the
  // request it matches; `started` is told the child's process id.
  ProgramResult run(std::vector<std::string> command, std::optional<FakeDriveFault> killPoint = std::nullopt,
                    std::function<void(int)> started = {}) {
    const char* build = std::getenv("VABE_BUILD_DIR");
    std::vector<std::string> argv{std::string(build ? build : ".") + "/drive-sync-child",
                                  "--endpoint", drive.endpoint(), "--bucket", drive.bucket(), "--state",
                                  stateFile.string(), "--scratch", scratch.string(), "--part-size",
                                  std::to_string(kPartSize)};
    argv.insert(argv.end(), command.begin(), command.end());
    auto pid = std::make_shared<std::atomic<int>>(0);
    if (killPoint) {
      killPoint->victim = [pid] {
        for (int i = 0; i < 10000 && pid->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pid->load();
      };
      drive.addFault(*killPoint);
    }
    ProgramOptions options;
    options.environment = {"TMPDIR=" + temporary.string(), "DRIVE_ACCESS_KEY=" + drive.credentials().accessKeyId,
                           "DRIVE_SECRET=" + drive.credentials().secretAccessKey};
    options.started = [pid, started](int id) {
      pid->store(id);
      if (started) started(id);
    };
    auto result = runProgram(argv, "", options);
    drive.clearFaults();
    return result;
  }

  void runToTheEnd(std::vector<std::string> command) {
    auto result = run(std::move(command));
    ASSERT_EQ(result.exitCode, 0) << result.errors;
  }
  void runUntilKilled(std::vector<std::string> command, FakeDriveFault killPoint) {
    auto result = run(std::move(command), std::move(killPoint));
    ASSERT_EQ(result.signal, SIGKILL) << "exit " << result.exitCode << ": " << result.errors;
  }

  // Lists the bucket into the store in this process, as the child's "list" does.
  void listHere() {
    auto state = DriveSyncState::make(stateFile);
    DriveSync::make(DriveSyncHarness::clientFor(drive), state, scratch, 1000, platform::now)
        ->workingSetAfter(std::nullopt, 500, {});
  }

  Contents bucket() {
    Contents contents;
    for (const auto& object : drive.objects())
      if (DriveItemMapper::isShown(object.key) && !DriveItemMapper::isFolderPath(object.key))
        contents[object.key] = object.content;
    return contents;
  }

  // What the next start must find, whatever the moment of the kill.
  void expectInStepWith(const Contents& expected) {
    EXPECT_EQ(bucket(), expected);
    {
      auto state = DriveSyncState::make(stateFile);
      std::map<std::string, std::string> stored, listed;
      for (const DriveItem& file : state->filesUnder("")) stored[file.path] = file.etag.value_or("");
      for (const auto& object : drive.objects())
        if (expected.contains(object.key)) listed[object.key] = object.etag;
      EXPECT_EQ(stored, listed) << "the store and the bucket differ";
      EXPECT_TRUE(state->pendingRenames().empty());
      EXPECT_TRUE(state->keptUploads().empty());
    }
    EXPECT_TRUE(column(stateFile, "SELECT from_path FROM moves").empty()) << "the move journal is not empty";
    EXPECT_EQ(column(stateFile, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_TRUE(drive.openUploads().empty()) << "an unfinished multipart upload is left on the store";
    for (const fs::path& folder : {temporary, scratch}) {
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::directory_iterator(folder)) ADD_FAILURE() << "left behind: " << entry.path();
    }
  }

  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  fs::path stateFile = folder / "state-docs.sqlite";
  fs::path scratch = folder / "scratch";
  fs::path temporary = folder / "tmp";
};

// --- A multipart put

TEST_F(Crashes, AMultipartPut) {
  const std::string big(kPartSize * 3 + 1000, 'b');
  const fs::path local = folder.write("local/big.bin", big);
  struct Case {
    const char* name;
    FakeDriveFault killPoint;
    bool stored;  // whether the object exists afterwards
  };
  const Case cases[] = {
      {"before its second part", FakeDriveFault::killPoint({}).on("PUT", "/docs/up/*", "partNumber").after(1), false},
      {"once its completion was applied", FakeDriveFault::killPoint({}, true).on("POST", "/docs/up/*", "uploadId"),
       true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "up/big-" + std::to_string(++round) + ".bin";
    drive.putObject("up/keep.txt", "keep");
    listHere();
    runUntilKilled({"put", local.string(), key}, c.killPoint);
    ASSERT_EQ(drive.openUploads().size(), c.stored ? 0u : 1u);

    runToTheEnd({"list"});
    Contents expected{{"up/keep.txt", "keep"}};
    if (c.stored) expected[key] = big;
    expectInStepWith(expected);
    drive.removeObject(key);
  }
  EXPECT_EQ(drive.abortedUploads().size(), 1u);
}

// --- A folder moved by copying

class FolderMoveCrashes : public Crashes {
 protected:
  const Contents before{{"src/1.txt", "one"}, {"src/2.txt", "two"}, {"src/3.txt", "three"},
                        {"src/sub/4.txt", "four"}, {"other.txt", "other"}};
  const Contents after{{"dst/1.txt", "one"}, {"dst/2.txt", "two"}, {"dst/3.txt", "three"},
                       {"dst/sub/4.txt", "four"}, {"other.txt", "other"}};

  void seed() {
    for (const auto& [key, contents] : before) drive.putObject(key, contents);
    listHere();
  }
};

TEST_F(FolderMoveCrashes, AtRequestsOfTheMove) {
  struct Case {
    const char* name;
    FakeDriveFault killPoint;
  };
  const Case cases[] = {
      {"before its second copy", FakeDriveFault::killPoint({}).on("PUT", "/docs/dst/*").after(1)},
      {"once its last delete was applied", FakeDriveFault::killPoint({}, true).on("DELETE", "/docs/src/*").after(3)},
      // The third listing under a prefix reads the new folder back, after the rename ended.
      {"while it reads the folder back", FakeDriveFault::killPoint({}).on("GET", "/docs", "prefix").after(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& key : drive.keys()) drive.removeObject(key);
    seed();
    runUntilKilled({"mv", "src/", "dst/"}, c.killPoint);
    runToTheEnd({"list"});
    expectInStepWith(after);
  }
}

TEST_F(FolderMoveCrashes, DuringItsFinalCleanUp) {
  seed();
  // Watches the move's journal from outside: once every copy is journaled, the
  // first row to go marks the clean-up, and the process dies there.
  std::atomic<int> pid{0};
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    bool full = false;
    while (!stop) {
      const auto rows = column(stateFile, "SELECT count(*) FROM moves");
      const int count = rows.empty() ? 0 : std::stoi(rows.front());
      if (count >= 4) full = true;
      if (full && count < 4 && pid > 0) {
        ::kill(pid, SIGKILL);
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  run({"mv", "src/", "dst/"}, std::nullopt, [&](int started) { pid = started; });
  stop = true;
  watcher.join();

  runToTheEnd({"list"});
  expectInStepWith(after);
}

// --- A recursive delete

TEST_F(Crashes, ARecursiveDelete) {
  struct Case {
    const char* name;
    bool afterApplying;
  };
  for (const Case& c : {Case{"before its batch delete", false}, Case{"once its batch delete was applied", true}}) {
    SCOPED_TRACE(c.name);
    for (int i = 1; i <= 5; ++i) drive.putObject("gone/" + std::to_string(i) + ".txt", "x");
    drive.putObject("kept.txt", "kept");
    listHere();
    runUntilKilled({"rm", "gone/"}, FakeDriveFault::killPoint({}, c.afterApplying).on("POST", "/docs", "delete"));
    runToTheEnd({"list"});
    Contents expected{{"kept.txt", "kept"}};
    if (!c.afterApplying)
      for (int i = 1; i <= 5; ++i) expected["gone/" + std::to_string(i) + ".txt"] = "x";
    expectInStepWith(expected);
  }
}

}  // namespace
