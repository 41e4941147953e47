#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/SharedLockProbe.h"
#include "support/TemporaryFolder.h"

// vabe-drive-host calls on one state database that start and end while others
// work on it, none of them killed: the database stays whole. A call that reads
// the stored paths (`changes`, `rm`) holds a connection of its own before the
// extension opens the store; the last connection of any process that ends
// while others still hold theirs must leave the write-ahead log to them, or
// the processes go on writing two logs into one file.

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kFolderFiles = 100;

// One bucket on a fake Drive of its own, with its domain on this Mac.
struct Bucket {
  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain{drive.endpoint(), drive.credentials(), folder.path()};

  // A folder of kFolderFiles files on the Drive.
  void seed(const std::string& name) {
    for (int n = 0; n < kFolderFiles; ++n) drive.putObject(name + "/f" + std::to_string(n) + ".txt", "file " + std::to_string(n));
  }
  std::string integrity() const { return integrityOf(stateDatabaseOf(domain)); }
};

// What a call said: its first lines of output (a listing's rows add nothing) and all of its errors.
std::string said(const std::string& name, const ProgramResult& result) {
  std::string output = result.output;
  std::size_t end = 0;
  for (int line = 0; line < 4 && end != std::string::npos; ++line) end = output.find('\n', end ? end + 1 : 0);
  if (end != std::string::npos && end + 1 < output.size()) output = output.substr(0, end + 1) + "  ...\n";
  return "--- " + name + " (exit " + std::to_string(result.exitCode) + ", signal " + std::to_string(result.signal) +
         ")\n" + output + result.errors;
}

TEST(HostsOnOneDatabase, ACallReadingStoredPathsKeepsTheLogFromCallsThatEndMeanwhile) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  Bucket bucket;
  bucket.seed("F");
  const auto primed = runHost(bucket.domain, {"list", "F"});
  ASSERT_EQ(primed.exitCode, 0) << primed.errors;
  const auto database = stateDatabaseOf(bucket.domain);
  SharedLockProbe probe(database);

  // `changes` opens its stored paths and the store, then waits at the Drive.
  auto feed = std::make_shared<FakeDriveHold>();
  bucket.drive.addFault(FakeDriveFault::holdAt(feed).on("GET", "/docs", "changes"));
  auto waiting = startHost(bucket.domain, {"changes"});
  ASSERT_TRUE(feed->waitForArrivals(1, 60s));
  EXPECT_EQ(probe.holder(), waiting.pid->load()) << "the waiting call holds no lock on the database";
  // Meanwhile a move and another call come and go, each writing the database
  // and closing its last connection at its end, which leaves the log to the
  // call that still holds its own.
  const auto moved = runHost(bucket.domain, {"mv", "F", "G"});
  EXPECT_TRUE(std::filesystem::exists(database.string() + "-wal")) << "the move took the log away at its end";
  bucket.seed("H");
  const auto learned = runHost(bucket.domain, {"changes"});
  EXPECT_TRUE(std::filesystem::exists(database.string() + "-wal")) << "the other call took the log away at its end";
  feed->release();
  const auto changes = waiting.result.get();
  const std::string all = said("mv F G", moved) + said("changes", learned) + said("changes, held", changes);
  EXPECT_EQ(moved.exitCode, 0) << all;
  EXPECT_EQ(learned.exitCode, 0) << all;
  EXPECT_EQ(changes.exitCode, 0) << all;
  EXPECT_EQ(bucket.integrity(), "ok") << all;

  const auto after = runHost(bucket.domain, {"changes"});
  EXPECT_EQ(after.exitCode, 0) << after.errors;
  EXPECT_EQ(filesStored(bucket.domain), filesOnDrive(bucket.drive));
}

TEST(HostsOnOneDatabase, PutAndGetLeaveTheDomainsOwnStateDatabaseAlone) {
  // The call holds connections on it: reading it outside SQLite would drop
  // their locks, and a file placed over it would swap it under them.
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  Bucket bucket;
  bucket.drive.putObject("state-docs.sqlite", "not a database");
  ASSERT_EQ(runHost(bucket.domain, {"list"}).exitCode, 0);
  const auto database = stateDatabaseOf(bucket.domain);
  const auto single = runHost(bucket.domain, {"put", database.string(), "copy.sqlite"});
  EXPECT_EQ(single.exitCode, 1) << single.output << single.errors;
  EXPECT_NE(single.errors.find("\"" + database.string() + "\" is this domain's state database"), std::string::npos)
      << single.errors;
  const auto tree = runHost(bucket.domain, {"put", "-r", database.parent_path().string(), "backup"});
  EXPECT_NE(tree.output.find("skipped  " + database.string() + ": this domain's state database"), std::string::npos)
      << tree.output << tree.errors;
  EXPECT_TRUE(bucket.drive.object("backup/domain.json").has_value()) << tree.output << tree.errors;
  for (const auto& key : bucket.drive.keys("")) {
    if (key == "state-docs.sqlite") continue;
    EXPECT_EQ(key.find("sqlite"), std::string::npos) << key;
  }
  for (const auto& target : {database, database.parent_path(), std::filesystem::path(database.string() + "-wal")}) {
    const auto fetched = runHost(bucket.domain, {"get", "state-docs.sqlite", target.string()});
    EXPECT_EQ(fetched.exitCode, 1) << target << "\n" << fetched.output << fetched.errors;
    EXPECT_NE(fetched.errors.find("is this domain's state database"), std::string::npos) << fetched.errors;
  }
  EXPECT_EQ(bucket.integrity(), "ok");
}

TEST(HostsOnOneDatabase, RoundsOfAMoveTwoChangesAndAListingAtOnceLeaveTheDatabaseWhole) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  // Several buckets side by side, each with its own rounds: a new folder of
  // kFolderFiles files, `changes`, then the Drive's own move of that folder,
  // two `changes` and a listing of its new place, started 0 to 0.29 s apart,
  // while a colleague's new files reach the Drive as the move does; once they
  // have ended, a colleague's new folder and one more `changes`. Another
  // `changes` of each round waits at the Drive's feed all that time, holding
  // its connections, as a call on a slow link does. After every round, with
  // all of its calls ended, SQLite checks the database, and no call may have
  // found it damaged.
  constexpr int kBuckets = 4;
  constexpr int kRounds = 6;
  constexpr int kNewFiles = 50;
  const char* seeded = std::getenv("VABE_ROUNDS_SEED");
  const unsigned seed = seeded ? static_cast<unsigned>(std::strtoul(seeded, nullptr, 10)) : std::random_device{}();
  std::cout << "VABE_ROUNDS_SEED=" << seed << " repeats this run's pauses\n";

  std::vector<std::unique_ptr<Bucket>> buckets;
  for (int b = 0; b < kBuckets; ++b) buckets.push_back(std::make_unique<Bucket>());
  std::vector<std::future<std::string>> runs;
  for (int b = 0; b < kBuckets; ++b) {
    runs.push_back(std::async(std::launch::async, [&bucket = *buckets[b], pauses = std::mt19937(seed + b)]() mutable {
      std::uniform_int_distribution<int> pause(0, 290);
      const auto primed = runHost(bucket.domain, {"list"});
      if (primed.exitCode != 0) return said("list", primed);
      for (int round = 1; round <= kRounds; ++round) {
        const std::string from = "F" + std::to_string(round), to = "G" + std::to_string(round);
        bucket.seed(from);
        const auto learned = runHost(bucket.domain, {"changes"});
        if (learned.exitCode != 0) return "round " + std::to_string(round) + "\n" + said("changes", learned);

        auto feed = std::make_shared<FakeDriveHold>();
        bucket.drive.addFault(FakeDriveFault::holdAt(feed).on("GET", "/docs", "changes"));
        auto slow = startHost(bucket.domain, {"changes"});
        if (!feed->waitForArrivals(1, 60s)) {
          feed->release();
          return "round " + std::to_string(round) + ": the slow changes never reached the Drive\n" +
                 said("changes", slow.result.get());
        }
        const std::string added = "N" + std::to_string(round) + "/";
        bucket.drive.addFault(FakeDriveFault::before([&bucket, added] {
                                for (int n = 0; n < kNewFiles; ++n) bucket.drive.putObject(added + std::to_string(n), "new");
                              }).on("POST", "/docs", "move"));
        const std::vector<std::vector<std::string>> commands{{"mv", from, to}, {"changes"}, {"changes"}, {"list", to}};
        std::vector<BackgroundHost> started;
        for (const auto& command : commands) {
          if (!started.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(pause(pauses)));
          started.push_back(startHost(bucket.domain, command));
        }
        std::string all;
        bool damaged = false;
        const auto note = [&](const std::string& name, const ProgramResult& result) {
          all += said(name, result);
          damaged = damaged || result.errors.find("state database is damaged") != std::string::npos;
        };
        for (std::size_t i = 0; i < started.size(); ++i) {
          std::string name;
          for (const auto& word : commands[i]) name += word + " ";
          note(name, started[i].result.get());
        }
        // A colleague's folder and one more call, both while the slow one still waits.
        bucket.seed("L" + std::to_string(round));
        note("changes (later)", runHost(bucket.domain, {"changes"}));
        feed->release();
        note("changes (slow)", slow.result.get());
        bucket.drive.clearFaults();
        // A call may fail for a folder that another one moved first; never for the database.
        const std::string integrity = bucket.integrity();
        if (integrity != "ok" || damaged)
          return "round " + std::to_string(round) + ": " + integrity + "\n" + all;
      }
      // Whatever the calls said, this Mac ends up knowing what the Drive holds.
      const auto settled = runHost(bucket.domain, {"changes"});
      if (settled.exitCode != 0) return said("changes, at the end", settled);
      if (filesStored(bucket.domain) != filesOnDrive(bucket.drive)) return std::string("this Mac and the Drive disagree at the end");
      return std::string();
    }));
  }
  for (int b = 0; b < kBuckets; ++b) EXPECT_EQ(runs[b].get(), "") << "bucket " << b << ", seed " << seed;
}

}  // namespace
