#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/OtherDatabaseConnection.h"
#include "support/TemporaryFolder.h"

// A vabe-drive-host call that waits for the state database while another
// process keeps it locked for writing. When the Drive had carried the request
// out before, the call says so and does not fail: this Mac shows it after the
// next call. A call whose wait runs out names the state database it waited
// for, not the network. Each call is a process of its own against the fake Drive.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The state database, locked for writing by another connection from the moment
// a chosen request reaches the Drive (before the Drive answers it) until the test lets go.
class LockedFromRequest {
 public:
  explicit LockedFromRequest(fs::path database) : database_(std::move(database)) {}
  void lock() {
    std::lock_guard guard(mutex_);
    connection_ = std::make_unique<OtherDatabaseConnection>(database_);
    connection_->lockForWriting();
  }
  void unlock() {
    std::lock_guard guard(mutex_);
    connection_.reset();
  }

 private:
  fs::path database_;
  std::mutex mutex_;
  std::unique_ptr<OtherDatabaseConnection> connection_;
};

// Long enough that the requests before the wait for the database, however slow on a
// loaded machine, take far less than half of it: a wait that ran out is the database's
// when the database held it up for most of the time.
constexpr const char* timeout = "8";

TEST(HostDatabaseWaits, ARequestTheDriveCarriedOutIsNotAFailureWhileThisMacCannotRecordIt) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  struct Case {
    const char* name;
    FakeMoveMode moveMode;
    std::vector<std::string> seeds;
    std::vector<std::string> command;  // "LOCAL" stands for a local file of 12 bytes
    FakeDriveRequestMatch lockedAt;    // the Drive request after which the database stays locked
    std::string done;
    std::string listed;        // the folder that shows it after the next call
    std::string shownThere;    // a word that listing shows, "" when it shows none of `missingThere`
    std::string missingThere;  // a word it no longer shows
  };
  const Case cases[] = {
      {"a new file put", FakeMoveMode::supported, {"d/a.txt"}, {"put", "LOCAL", "d/up.txt"},
       {"PUT", "/docs/d/up.txt"}, "\"d/up.txt\" was put", "d", "up.txt", ""},
      {"a file moved by the Drive", FakeMoveMode::supported, {"d/a.txt", "e/x.txt"}, {"mv", "d/a.txt", "e/"},
       {"POST", "/docs", "move"}, "\"d/a.txt\" was moved to \"e/a.txt\"", "e", "a.txt", ""},
      {"a folder moved by copying, its last source deleted", FakeMoveMode::methodNotAllowed, {"m/a.txt", "m/b.txt"},
       {"mv", "m", "n"}, {"DELETE", "/docs/m/b.txt"}, "\"m/\" was renamed to \"n/\"", "n", "b.txt", ""},
      {"a file deleted", FakeMoveMode::supported, {"d/a.txt", "d/b.txt"}, {"rm", "d/b.txt"},
       {"DELETE", "/docs/d/b.txt"}, "\"d/b.txt\" was deleted", "d", "", "b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriveEndpoint drive;
    drive.configure([&c](FakeDriveSettings& settings) { settings.moveMode = c.moveMode; });
    TemporaryFolder folder;
    HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
    for (const auto& key : c.seeds) drive.putObject(key, "stored bytes");
    ASSERT_EQ(runHost(domain, {"list"}).exitCode, 0);

    auto locked = std::make_shared<LockedFromRequest>(stateDatabaseOf(domain));
    drive.addFault(FakeDriveFault::before([locked] { locked->lock(); })
                       .on(c.lockedAt.method, c.lockedAt.path, c.lockedAt.queryParameter));
    std::vector<std::string> command = c.command;
    for (auto& word : command)
      if (word == "LOCAL") word = folder.write("up.txt", "twelve bytes").string();
    const auto result = runHost(domain, command, {"--timeout", timeout});
    locked->unlock();
    EXPECT_EQ(drive.pendingFaults(), 0u) << "the request never came";

    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_TRUE(has(result.output, c.done + "; this Mac will show it after the next call\n")) << result.output;
    EXPECT_TRUE(has(result.output, "this Mac could not record it yet: this Mac's state database stayed locked by "
                                   "another command all the 8 s this command waited for it; The state database: " +
                                       stateDatabaseOf(domain).string()))
        << result.output;
    EXPECT_FALSE(has(result.output + result.errors, "nothing moved")) << result.output << result.errors;

    // The next call shows what the Drive holds.
    const auto changes = runHost(domain, {"changes"});
    ASSERT_EQ(changes.exitCode, 0) << changes.errors;
    const auto listed = runHost(domain, {"list", c.listed});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    if (!c.shownThere.empty()) {
      EXPECT_TRUE(has(listed.output, c.shownThere)) << listed.output;
    }
    if (!c.missingThere.empty()) {
      EXPECT_FALSE(has(listed.output, c.missingThere)) << listed.output;
    }
    EXPECT_EQ(filesStored(domain), filesOnDrive(drive)) << shown(filesOnDrive(drive));
  }
}

TEST(HostDatabaseWaits, CtrlCAfterTheDriveMovedTheFileSaysItWasMoved) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
  drive.putObject("d/a.txt", "a");
  drive.putObject("e/x.txt", "x");
  ASSERT_EQ(runHost(domain, {"list"}).exitCode, 0);

  // The mover reads the file back from its new place once the Drive moved it: held there,
  // it shows that the move was answered; then it waits for the database another process holds.
  auto readBack = std::make_shared<FakeDriveHold>();
  drive.addFault(FakeDriveFault::holdAt(readBack).on("HEAD", "/docs/e/a.txt"));
  auto mover = startHost(domain, {"mv", "d/a.txt", "e/"}, {"--timeout", signalledCallTimeout});
  ASSERT_TRUE(readBack->waitForArrivals(1, std::chrono::minutes(2)));
  OtherDatabaseConnection other(stateDatabaseOf(domain));
  other.lockForWriting();
  readBack->release();

  const auto [result, took] = signalHost(mover, SIGINT);
  EXPECT_EQ(result.exitCode, 130) << result.output << result.errors;
  EXPECT_LT(took, endsAfterASignalWithin) << "the call went on after the signal: " << result.errors;
  EXPECT_TRUE(has(result.errors, "mv: interrupted: \"d/a.txt\" was moved to \"e/a.txt\"; this Mac will show it after "
                                 "the next call"))
      << result.errors;
  EXPECT_FALSE(has(result.errors, "left behind")) << result.errors;

  other.unlock();
  ASSERT_EQ(runHost(domain, {"changes"}).exitCode, 0);
  EXPECT_EQ(filesStored(domain), (std::set<std::string>{"e/a.txt", "e/x.txt"}));
  EXPECT_EQ(filesOnDrive(drive), filesStored(domain));
}

TEST(HostDatabaseWaits, AFolderOnlyOnThisMacIsNotSaidToBeDeletedWhileItsRowStays) {
  // A folder made here with nothing in it is a row of this Mac only: deleting
  // it asks nothing of the Drive, so while another process holds the database
  // nothing was done, and the call must not say it was.
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
  drive.putObject("d/a.txt", "a");
  fs::create_directories(folder.path() / "local" / "empty");
  const auto made = runHost(domain, {"put", "-r", (folder.path() / "local" / "empty").string(), "d/empty"});
  ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
  ASSERT_TRUE(rowsStored(domain).contains("d/empty/")) << made.output;

  OtherDatabaseConnection other(stateDatabaseOf(domain));
  other.lockForWriting();
  const auto result = runHost(domain, {"rm", "-r", "d/empty"}, {"--timeout", timeout});
  other.unlock();

  EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
  EXPECT_FALSE(has(result.output + result.errors, "was deleted")) << result.output << result.errors;
  EXPECT_TRUE(has(result.errors, "rm: could not delete \"d/empty\": this Mac's state database stayed locked by "
                                 "another command all the " + std::string(timeout) + " s this command waited for it.\n  The state database: " +
                                     stateDatabaseOf(domain).string()))
      << result.errors;
  EXPECT_TRUE(rowsStored(domain).contains("d/empty/"));

  // Once the database is free again, the same call deletes it.
  const auto again = runHost(domain, {"rm", "-r", "d/empty"});
  EXPECT_EQ(again.exitCode, 0) << again.output << again.errors;
  EXPECT_FALSE(rowsStored(domain).contains("d/empty/"));
  EXPECT_EQ(filesOnDrive(drive), (std::set<std::string>{"d/a.txt"}));
}

TEST(HostDatabaseWaits, AWaitForTheStateDatabaseThatRunsOutNamesItNotTheNetwork) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  struct Case {
    std::vector<std::string> command;
    std::string could;  // what could not be done
  };
  const Case cases[] = {
      {{"changes"}, "could not ask the Drive for its changes"},
      {{"list", "d"}, "could not list \"d\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0]);
    FakeDriveEndpoint drive;
    TemporaryFolder folder;
    HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
    drive.putObject("d/a.txt", "a");
    ASSERT_EQ(runHost(domain, {"list"}).exitCode, 0);
    // A change for the call to write down, while another process holds the database.
    drive.putObject("d/new.txt", "new");
    OtherDatabaseConnection other(stateDatabaseOf(domain));
    other.lockForWriting();

    const auto result = runHost(domain, c.command, {"--timeout", timeout});
    EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
    EXPECT_TRUE(has(result.errors, c.could + ": this Mac's state database stayed locked by another command all the " + timeout +
                                             " s this command waited for it.\n  The state database: " +
                                       stateDatabaseOf(domain).string() + "\n  Wait for the other command"))
        << result.errors;
    EXPECT_FALSE(has(result.errors, "nothing moved") || has(result.errors, "no answer")) << result.errors;

    other.unlock();
    const auto changes = runHost(domain, {"changes"});
    EXPECT_EQ(changes.exitCode, 0) << changes.errors;
    EXPECT_TRUE(has(changes.output, "d/new.txt")) << changes.output;
  }
}

}  // namespace
