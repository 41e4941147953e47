#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "VabeDrive/FileProviderExtension.h"
#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/model/DriveSyncState.h"
#include "host/HostCommand.h"
#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

// The host as a user meets it: local files it never destroys, Ctrl-C that
// cancels the running request and leaves nothing behind, failures told in
// words, listings that say when the Drive could not be reached, and live
// progress on a terminal.

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A terminal that the test reads while the host's progress drawer writes to it.
class SharedTerminal : public std::ostream {
 public:
  SharedTerminal() : std::ostream(&buffer_) {}
  std::string text() const {
    std::lock_guard lock(buffer_.mutex);
    return buffer_.text;
  }

 private:
  struct Buffer : std::streambuf {
    mutable std::mutex mutex;
    std::string text;
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return c;
      const char byte = traits_type::to_char_type(c);
      xsputn(&byte, 1);
      return c;
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
      std::lock_guard lock(mutex);
      text.append(bytes, static_cast<std::size_t>(count));
      return count;
    }
  } buffer_;
};

std::vector<fs::path> entriesOf(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class HostUse : public ::testing::Test {
 protected:
  HostUse() {
    // The host's and the engine's temporaries go here, to be checked for leftovers.
    fs::create_directories(temporaries);
    environment.set("TMPDIR", temporaries.string());
  }

  HostCommandRun run(const std::vector<std::string>& command, std::stop_token stop = {},
                     std::ostream* terminal = nullptr) {
    return domain.run(command, stop, {"--timeout", "60"}, terminal);
  }

  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain{drive.endpoint(), drive.credentials(), folder.path()};
  fs::path temporaries = folder.path() / "tmp";
  ScopedEnvironment environment;
};

// --- get never destroys a local file -------------------------------------------------

// A file system of its own, so small that a fetch fills it. Mounting needs the
// right to (root in a container does); elsewhere the test says why it skips.
class SmallDisk {
 public:
  explicit SmallDisk(fs::path where) : where_(std::move(where)) {
    fs::create_directories(where_);
    if (::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") == 0) mounted_ = true;
    else error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string error_;
};

TEST_F(HostUse, AFetchThatFillsTheDiskLeavesTheOldFileWholeAndNothingBeside) {
  const auto small = folder.path() / "small";
  SmallDisk disk(small);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system to fill (" << disk.error() << ")";
  drive.putObject("big.bin", std::string(1024 * 1024, 'x'));
  drive.putObject("small.txt", "new contents");
  const auto local = small / "big.bin";
  folder.write("small/big.bin", "old contents");
  fs::permissions(local, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const auto full = run({"get", "big.bin", local.string()});
  EXPECT_EQ(full.status, 1);
  EXPECT_TRUE(has(full.err, "could not fetch \"big.bin\" into \"" + local.string() +
                                "\": there is no space left on this Mac's disk."))
      << full.err;
  EXPECT_TRUE(has(full.err, "(system error 28: ")) << full.err;
  EXPECT_EQ(TemporaryFolder::read(local), "old contents");
  EXPECT_EQ(entriesOf(small), std::vector<fs::path>{"big.bin"});

  // Room enough: the new bytes replace the old file, which keeps its mode.
  const auto fits = run({"get", "small.txt", local.string()});
  ASSERT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(TemporaryFolder::read(local), "new contents");
  EXPECT_EQ(fs::status(local).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entriesOf(small), std::vector<fs::path>{"big.bin"});
  EXPECT_TRUE(fs::is_empty(temporaries));
}

TEST_F(HostUse, AFetchThatCannotTakeItsPlaceLeavesWhatWasThere) {
  drive.putObject("a.txt", "from the Drive");
  // A folder of that name, with a file of the user's in it, where the fetch would go.
  const auto kept = folder.write("local/a.txt/mine.txt", "mine");
  const auto result = run({"get", "a.txt", (folder.path() / "local").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(has(result.err, "a folder on this Mac is in the way")) << result.err;
  EXPECT_EQ(TemporaryFolder::read(kept), "mine");
  EXPECT_EQ(entriesOf(folder.path() / "local"), std::vector<fs::path>{"a.txt"});
  EXPECT_TRUE(fs::is_empty(temporaries));
}

TEST_F(HostUse, ANewLocalFileGetsTheUsualModeNotTheTemporarysOwnerOnlyOne) {
  ScopedUmask umask(022);
  drive.putObject("a.txt", "from the Drive");
  const auto result = run({"get", "a.txt", (folder.path() / "new.txt").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(TemporaryFolder::read(folder.path() / "new.txt"), "from the Drive");
  EXPECT_EQ(fs::status(folder.path() / "new.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(HostUse, AFetchWhoseAnswerFallsShortFailsInWordsAndChangesNothing) {
  const std::string whole(1'000'000, 'w');
  drive.putObject("big.bin", whole);
  const auto local = folder.write("local/big.bin", "old contents");
  // Listed first, so that the store knows the version and its size.
  ASSERT_EQ(run({"list"}).status, 0);
  const auto database = VabeKit::DriveDomainFiles(domain.container(), "org_1").state("docs");
  const auto stored = [&] { return VabeKit::DriveSyncState::make(database)->itemWithPath("big.bin"); };
  const auto before = stored();
  ASSERT_TRUE(before);

  struct Case {
    const char* name;
    FakeDriveFault fault;
    std::string said;
  };
  const Case cases[] = {
      {"cut in half, with a length to match", FakeDriveFault::shortBody(),
       "the Drive's answer ended early: 500000 of 1000000 bytes came"},
      {"a length ten bytes short of the body", FakeDriveFault::understatedLength(10),
       "the Drive's answer ended early: 999990 of 1000000 bytes came"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& destination : {local, folder.path() / "local" / "new.bin"}) {
      auto fault = c.fault;
      drive.addFault(fault.on("GET", "/docs/big.bin"));
      const auto result = run({"get", "big.bin", destination.string()});
      EXPECT_EQ(result.status, 1) << result.out;
      EXPECT_TRUE(has(result.err, c.said)) << result.err;
      EXPECT_EQ(TemporaryFolder::read(local), "old contents");
      EXPECT_EQ(entriesOf(folder.path() / "local"), std::vector<fs::path>{"big.bin"});
      EXPECT_TRUE(fs::is_empty(temporaries)) << "left in " << temporaries;
      EXPECT_EQ(stored(), before);
    }
  }

  const auto again = run({"get", "big.bin", local.string()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(TemporaryFolder::read(local), whole);
}

// Hidden temporaries of fetches beside their destinations in `folder`.
std::vector<fs::path> temporariesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& name : entriesOf(folder)) {
    if (name.string().starts_with(".") && name.string().ends_with(".part")) found.push_back(name);
  }
  return found;
}

TEST_F(HostUse, ATemporaryAKilledFetchLeftGoesWithTheNextCallWhileARunningOnesStays) {
  const char* buildDir = std::getenv("VABE_BUILD_DIR");
  if (!buildDir) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  ScopedUmask umask(022);
  drive.putObject("killed.bin", std::string(300'000, 'k'));
  drive.putObject("held.bin", "held until the end");
  drive.putObject("later.txt", "fetched in between");
  ASSERT_EQ(run({"list"}).status, 0);
  const auto local = folder.path() / "local";
  fs::create_directories(local);

  const auto host = [&](const std::vector<std::string>& command, std::shared_ptr<std::atomic<int>> pid) {
    auto argv = domain.arguments(command);
    argv.insert(argv.begin(), std::string(buildDir) + "/vabe-drive-host");
    return runProgram(argv, "", {.started = [pid](int started) { pid->store(started); }});
  };

  // Killed while its bytes arrive: its temporary stays behind, owner-only.
  auto killedPid = std::make_shared<std::atomic<int>>(0);
  drive.addFault(FakeDriveFault::killPoint([killedPid] { return killedPid->load(); }).on("GET", "/docs/killed.bin"));
  const auto killed = host({"get", "killed.bin", (local / "killed.bin").string()}, killedPid);
  ASSERT_EQ(killed.signal, SIGKILL) << killed.errors;
  const auto left = temporariesIn(local);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].string().starts_with(".killed.bin.vabe-")) << left[0];
  EXPECT_EQ(fs::status(local / left[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Another fetch into the folder, held while its bytes arrive: its temporary is in use.
  auto hold = std::make_shared<FakeDriveHold>();
  drive.addFault(FakeDriveFault::holdAt(hold).on("GET", "/docs/held.bin"));
  auto heldPid = std::make_shared<std::atomic<int>>(0);
  auto held = std::async(std::launch::async,
                         [&] { return host({"get", "held.bin", (local / "held.bin").string()}, heldPid); });
  ASSERT_TRUE(hold->waitForArrivals(1, 120s));
  std::vector<fs::path> inUse;
  for (const auto& name : temporariesIn(local))
    if (name.string().starts_with(".held.bin.vabe-")) inUse.push_back(name);
  ASSERT_EQ(inUse.size(), 1u);

  // The next call that writes into the folder sweeps what the killed one left, and only that.
  const auto later = run({"get", "later.txt", (local / "later.txt").string()});
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(temporariesIn(local), inUse);

  hold->release();
  const auto heldResult = held.get();
  EXPECT_EQ(heldResult.exitCode, 0) << heldResult.errors;
  EXPECT_EQ(entriesOf(local), (std::vector<fs::path>{"held.bin", "later.txt"}));
  EXPECT_EQ(TemporaryFolder::read(local / "held.bin"), "held until the end");
  EXPECT_EQ(fs::status(local / "held.bin").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(fs::is_empty(temporaries)) << "left in " << temporaries;
}

// --- Ctrl-C -------------------------------------------------------------------------------

TEST_F(HostUse, AnInterruptAbortsTheUploadInFlightAndLeavesNoTemporary) {
  // A file of more than one part, so that the upload is a multipart one.
  const auto local = folder.path() / "big.bin";
  { std::ofstream(local).put('x'); }
  fs::resize_file(local, VabeDrive::FileProviderExtension::partSize + 1);
  auto hold = std::make_shared<FakeDriveHold>();
  drive.addFault(FakeDriveFault::holdAt(hold).on("PUT", "/docs/big.bin", "partNumber"));

  std::stop_source interrupt;
  SharedTerminal terminal;
  auto call = std::async(std::launch::async,
                         [&] { return run({"put", local.string(), "big.bin"}, interrupt.get_token(), &terminal); });
  ASSERT_TRUE(hold->waitForArrivals(1, 120s));
  // The endpoint took the whole first part before it held the request. The progress
  // counts a byte once the endpoint acknowledged it, so it shows the whole part a
  // moment later: the last acknowledgement may come late, while no answer is on its way.
  const std::string allOfThePart = "\r\x1b[Kthe upload of big.bin  64.0 MiB of 64.0 MiB";
  const auto shown = [&] { return has(terminal.text(), allOfThePart); };
  for (const auto deadline = std::chrono::steady_clock::now() + 60s; !shown() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  interrupt.request_stop();
  ASSERT_EQ(call.wait_for(120s), std::future_status::ready);
  const auto result = call.get();

  EXPECT_EQ(result.status, host::interruptedStatus);
  EXPECT_TRUE(has(result.err, "put: interrupted: the upload of big.bin was cancelled")) << result.err;
  EXPECT_TRUE(drive.openUploads().empty());
  EXPECT_EQ(drive.abortedUploads().size(), 1u);
  EXPECT_FALSE(drive.object("big.bin"));
  EXPECT_TRUE(fs::is_empty(temporaries)) << "left in " << temporaries;
  // The progress drawn last showed the first part's bytes, all gone and not yet answered.
  const auto drawn = terminal.text();
  const auto lastDrawn = drawn.rfind("\r\x1b[Kthe upload of big.bin  ");
  ASSERT_NE(lastDrawn, std::string::npos) << drawn;
  EXPECT_EQ(drawn.compare(lastDrawn, allOfThePart.size(), allOfThePart), 0) << drawn;
  hold->release();
}

TEST_F(HostUse, AnInterruptedFolderMoveByCopiesStopsAtItsNextStepAndIsFinishedLater) {
  drive.configure([](FakeDriveSettings& settings) { settings.moveMode = FakeMoveMode::methodNotAllowed; });
  for (int i = 0; i < 6; ++i) drive.putObject("old/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
  ASSERT_EQ(run({"list"}).status, 0);
  // The first copy passes; the second is held while the user interrupts.
  auto hold = std::make_shared<FakeDriveHold>();
  drive.addFault(FakeDriveFault::holdAt(hold).on("PUT", "/docs/new/*").after(1).repeat(0));

  // A timeout far beyond the wait below: the interrupt alone must end the call, while the copy is held.
  std::stop_source interrupt;
  auto call = std::async(std::launch::async,
                         [&] { return domain.run({"mv", "old", "new"}, interrupt.get_token(), {"--timeout", "600"}); });
  ASSERT_TRUE(hold->waitForArrivals(1, 120s));
  interrupt.request_stop();
  ASSERT_EQ(call.wait_for(120s), std::future_status::ready);
  const auto result = call.get();
  drive.clearFaults();
  hold->release();
  EXPECT_EQ(result.status, host::interruptedStatus) << result.out;
  EXPECT_TRUE(has(result.err, "mv: interrupted: the move of old was cancelled")) << result.err;
  EXPECT_EQ(drive.countRequests({"PUT", "/docs/new/*"}), 2u) << "no copy after the one in flight";

  // The next call around the folder finishes the move from its journal.
  const auto local = folder.write("local/more.txt", "more");
  const auto more = run({"put", local.string(), "new/more.txt"});
  ASSERT_EQ(more.status, 0) << more.err;
  EXPECT_TRUE(drive.keys("old/").empty());
  EXPECT_EQ(drive.keys("new/").size(), 7u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(drive.object("new/f" + std::to_string(i) + ".txt")->content, "file " + std::to_string(i));
}

TEST_F(HostUse, CtrlCAndSigtermEndTheProgramWithTheStatusOfTheSignal) {
  const char* buildDir = std::getenv("VABE_BUILD_DIR");
  if (!buildDir) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  const auto local = folder.write("local/x.txt", "twelve bytes");
  struct Case {
    int signal;
    int status;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(c.signal);
    auto hold = std::make_shared<FakeDriveHold>();
    drive.clearFaults();
    // A place of its own: the upload an earlier case left held goes on once released.
    const std::string target = "up/" + std::to_string(c.signal) + ".txt";
    drive.addFault(FakeDriveFault::holdAt(hold).on("PUT", "/docs/" + target));
    auto argv = domain.arguments({"put", local.string(), target});
    argv.insert(argv.begin(), std::string(buildDir) + "/vabe-drive-host");
    std::atomic<int> pid{0};
    auto call = std::async(std::launch::async, [&] { return runProgram(argv, "", {.started = [&](int started) { pid = started; }}); });
    ASSERT_TRUE(hold->waitForArrivals(1, 120s));
    ::kill(pid.load(), c.signal);
    const auto result = call.get();
    EXPECT_EQ(result.exitCode, c.status) << result.errors;
    EXPECT_TRUE(has(result.errors, "put: interrupted: the upload of " + target + " was cancelled")) << result.errors;
    EXPECT_TRUE(fs::is_empty(temporaries)) << "left in " << temporaries;
    hold->release();
  }
}

// --- Listings when the Drive cannot be reached ------------------------------------------

TEST_F(HostUse, AListingSaysWhenItCameFromWhatThisMacStored) {
  drive.putObject("docs/a.txt", "a");
  const auto online = run({"list", "docs"});
  ASSERT_EQ(online.status, 0) << online.err;
  EXPECT_FALSE(has(online.out, "could not be reached")) << online.out;

  // A change made elsewhere comes with the next listing.
  drive.putObject("docs/b.txt", "b");
  const auto caughtUp = run({"list", "docs"});
  ASSERT_EQ(caughtUp.status, 0) << caughtUp.err;
  EXPECT_TRUE(has(caughtUp.out, "b.txt")) << caughtUp.out;

  const std::string origin = drive.origin();
  drive.stop();
  const auto offline = run({"list", "docs"});
  ASSERT_EQ(offline.status, 0) << offline.err;
  EXPECT_TRUE(has(offline.out, "a.txt") && has(offline.out, "b.txt")) << offline.out;
  EXPECT_TRUE(has(offline.out, "answered from what this Mac stored, so changes made elsewhere since the last call may be "
                               "missing:\n  the Drive at " + origin + " could not be reached; The network said: "))
      << offline.out;

  // Nothing stored yet: nothing to answer from, and the user is told why.
  fs::remove(domain.stateFile());
  const auto never = run({"list", "docs"});
  EXPECT_EQ(never.status, 1);
  EXPECT_TRUE(has(never.err, "list: could not list \"docs\": the Drive at " + origin + " could not be reached.\n")) << never.err;
  EXPECT_TRUE(has(never.err, "(File Provider error -1004)")) << never.err;
}

// --- Live progress ------------------------------------------------------------------------

TEST_F(HostUse, UploadsAndFetchesDrawTheirProgressOnATerminalOnly) {
  const auto local = folder.write("local/x.bin", "twelve bytes");
  std::ostringstream terminal;
  const auto put = run({"put", local.string(), "up/x.bin"}, {}, &terminal);
  ASSERT_EQ(put.status, 0) << put.err;
  const auto get = run({"get", "up/x.bin", (folder.path() / "back.bin").string()}, {}, &terminal);
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_TRUE(has(terminal.str(), "\r\x1b[Kthe upload of up/x.bin  12 B of 12 B")) << terminal.str();
  EXPECT_TRUE(has(terminal.str(), "\r\x1b[Kthe fetch of up/x.bin  12 B of 12 B")) << terminal.str();

  const auto quiet = run({"get", "up/x.bin", (folder.path() / "again.bin").string()});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_FALSE(has(quiet.out + quiet.err, "\x1b[K"));
  EXPECT_FALSE(has(quiet.out + quiet.err, "12 B of 12 B"));
}

}  // namespace
