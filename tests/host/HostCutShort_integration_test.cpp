#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HoldingProxy.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// A vabe-drive-host call cut short by Ctrl-C says only what it knows of what it
// asked the Drive. Between the host and the Drive a proxy hands each request on,
// and holds back the answer to the ones a case names once the Drive gave it: the
// Drive carried the request out, and the host waits for its answer in vain when
// the user interrupts. The call then looks at what the Drive holds and says that
// it was done; "nothing of it was left behind" only where nothing was.

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A call Ctrl-C ended soon after it, though it would have waited its whole --timeout 60
// for an answer, and what it said when `says` is given.
void expectInterrupted(const SignalledHost& ended, const std::string& says = "") {
  EXPECT_LT(ended.took, 10s) << "a liveness bound, generous for a loaded machine";
  EXPECT_EQ(ended.result.exitCode, 130) << ended.result.output << ended.result.errors;
  if (!says.empty()) {
    EXPECT_TRUE(has(ended.result.errors, says)) << ended.result.output << ended.result.errors;
  }
}

class HostCutShort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
    // The first call lists the working set; every later one starts from its anchor.
    const auto listed = runHost(domain, {"list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  }

  // Runs `command` as a process of its own, interrupts it once `count` more answers are
  // held (the Drive carried those requests out), and lets the answers go once it ended.
  SignalledHost interruptOnceHeld(const std::vector<std::string>& command, std::size_t count = 1) {
    const auto before = proxy.held();
    auto host = startHost(domain, command);
    const bool held = proxy.waitForHeld(before + count, 120s);
    auto ended = signalHost(host, SIGINT);
    proxy.release();
    EXPECT_TRUE(held) << "no answer was held: " << ended.result.output << ended.result.errors;
    expectInterrupted(ended);
    return ended;
  }

  std::optional<std::string> onDrive(const std::string& path) const {
    const auto object = drive.object(path);
    if (!object) return std::nullopt;
    return object->content;
  }

  FakeDriveEndpoint drive;
  HoldingProxy proxy{drive.port()};
  TemporaryFolder folder;
  HostDomain domain{proxy.origin() + "/s3", drive.credentials(), folder.path()};
};

// What a call said of a file against what the Drive holds at `path`.
void expectToldTruly(const std::string& said, const std::string& path, const std::optional<std::string>& held) {
  if (has(said, "nothing of it was left behind")) {
    EXPECT_FALSE(held) << path << " is on the Drive: " << said;
  }
  if (has(said, "\"" + path + "\" was put") || has(said, "created " + path)) {
    EXPECT_TRUE(held) << said;
  }
}

TEST_F(HostCutShort, AnInterruptedPutSaysWhatTheDriveHolds) {
  drive.putObject("A/s1/f1.txt", "old f1");
  ASSERT_EQ(runHost(domain, {"changes"}).exitCode, 0);

  struct Case {
    std::string name;
    std::string localName, contents;
    std::vector<std::string> target;  // put's DRIVE-PATH
    std::string method, heldTarget;   // the request whose answer is held
    std::string path;                 // where the file goes on the Drive
    std::string says;
    bool putThere;                    // whether the Drive holds the bytes afterwards
    std::optional<std::string> folderMade{};  // a new folder the put made, and whether its row stays
    bool folderStays = false;
  };
  const std::vector<Case> cases{
      {"a new file, named by its folder", "one.txt", "the first one", {"A/s1/"}, "PUT", "/s3/docs/A/s1/one.txt",
       "A/s1/one.txt", "put: interrupted: \"A/s1/one.txt\" was put; this Mac will show it after the next call\n",
       true},
      {"new contents of a stored file", "f1.txt", "new f1 contents", {"A/s1/f1.txt"}, "PUT", "/s3/docs/A/s1/f1.txt",
       "A/s1/f1.txt", "put: interrupted: \"A/s1/f1.txt\" was put; this Mac will show it after the next call\n", true},
      // Held: the check of how the Drive takes write conditions, before the upload; so the upload never left.
      {"a new file in a new folder, its upload not begun", "x.bin", "never sent", {"big/x.bin"}, "PUT",
       "/s3/docs/tmp/.quillmere-probe-", "big/x.bin",
       "put: interrupted: the upload of big/x.bin was cancelled; nothing of it was left behind\n", false, "big/",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto local = folder.write("local/" + c.localName, c.contents);
    proxy.holdAnswersTo(c.method, c.heldTarget);
    auto command = std::vector<std::string>{"put", local.string()};
    command.insert(command.end(), c.target.begin(), c.target.end());
    const auto ended = interruptOnceHeld(command);
    const std::string said = ended.result.output + ended.result.errors;
    EXPECT_TRUE(has(ended.result.errors, c.says)) << said;
    EXPECT_FALSE(has(said, "the upload of A/s1/ ")) << "the words name the file, not its folder: " << said;
    EXPECT_EQ(onDrive(c.path), c.putThere ? std::optional(c.contents) : std::nullopt) << said;
    expectToldTruly(said, c.path, onDrive(c.path));
    if (c.folderMade) {
      EXPECT_EQ(rowsStored(domain).contains(*c.folderMade), c.folderStays) << shown(rowsStored(domain));
    }

    // The next call shows what the Drive holds.
    const auto next = runHost(domain, {"changes"});
    ASSERT_EQ(next.exitCode, 0) << next.errors;
    EXPECT_EQ(filesStored(domain).contains(c.path), c.putThere) << next.output;
  }
}

TEST_F(HostCutShort, AnInterruptedPutWhoseAnswerTheDriveHeldBackSaysItMayHoldIt) {
  // The Drive itself holds the request before acting on it: when the user interrupts,
  // the host cannot tell whether it will, and says so.
  auto hold = std::make_shared<FakeDriveHold>();
  drive.addFault(FakeDriveFault::holdAt(hold).on("PUT", "/docs/later/x.txt"));
  const auto local = folder.write("local/x.txt", "maybe stored");
  auto host = startHost(domain, {"put", local.string(), "later/x.txt"});
  ASSERT_TRUE(hold->waitForArrivals(1, 120s));
  expectInterrupted(signalHost(host, SIGINT),
                    "put: interrupted: the upload of later/x.txt was cancelled after it had gone out in full; the "
                    "Drive may hold it; the next call shows what it holds\n");
  // Its folder stays, as the file may be in it.
  EXPECT_TRUE(rowsStored(domain).contains("later/")) << shown(rowsStored(domain));
  hold->release();
}

TEST_F(HostCutShort, AnInterruptedPutOfAFolderCountsWhatTheDriveHolds) {
  std::vector<std::string> names;
  for (int i = 1; i <= 12; ++i) names.push_back("f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt");
  for (const auto& name : names) folder.write("tree/s1/" + name, "bytes of " + name);
  proxy.holdAnswersTo("PUT", "/s3/docs/N/");

  // As many uploads go at once as the host keeps in flight: all of them stored, none answered.
  const auto ended = interruptOnceHeld({"put", "-r", (folder.path() / "tree").string(), "N"}, 8);
  const std::string& out = ended.result.output;
  const auto stored = filesOnDrive(drive, "N/");
  EXPECT_EQ(stored.size(), 8u) << shown(stored);
  EXPECT_TRUE(has(out, "done: " + std::to_string(stored.size()) + " files created")) << out;
  for (const auto& name : names) {
    const std::string path = "N/s1/" + name;
    SCOPED_TRACE(path);
    if (stored.contains(path)) {
      EXPECT_TRUE(has(out, "  put      " + path + " before its cancel took effect")) << out;
      EXPECT_FALSE(has(out, "cancelled " + path)) << out;
    } else {
      EXPECT_TRUE(has(out, "  not put  " + path + "\n")) << out;
    }
  }
  EXPECT_TRUE(has(ended.result.errors,
                  "put: interrupted: the 8 uploads in flight were cancelled, but the Drive had put 8 of them first; "
                  "4 items listed as not put were not started\n"))
      << ended.result.errors;
}

TEST_F(HostCutShort, AnInterruptedMoveOrDeletionTheDriveCarriedOutSaysSo) {
  for (const std::string key : {"M/a.txt", "M/b.txt", "R/f.txt", "D/f.txt", "E/a.txt", "E/b.txt"})
    drive.putObject(key, "contents of " + key);
  ASSERT_EQ(runHost(domain, {"changes"}).exitCode, 0);

  struct Case {
    std::string name;
    std::vector<std::string> command;
    std::string method, heldTarget;
    std::string says;
    std::vector<std::string> gone, there;  // keys the Drive then lacks, and holds
  };
  const std::vector<Case> cases{
      {"a folder renamed", {"mv", "M", "Moved"}, "POST", "/s3/docs?from=",
       "mv: interrupted: \"M/\" was renamed to \"Moved/\"; this Mac will show it after the next call\n",
       {"M/a.txt", "M/b.txt"}, {"Moved/a.txt", "Moved/b.txt"}},
      {"a file renamed", {"mv", "R/f.txt", "R/g.txt"}, "POST", "/s3/docs?from=",
       "mv: interrupted: \"R/f.txt\" was renamed to \"R/g.txt\"; this Mac will show it after the next call\n",
       {"R/f.txt"}, {"R/g.txt"}},
      {"a file deleted", {"rm", "D/f.txt"}, "DELETE", "/s3/docs/D/f.txt",
       "rm: interrupted: \"D/f.txt\" was deleted; this Mac will show it after the next call\n", {"D/f.txt"}, {}},
      {"a folder deleted", {"rm", "-r", "E"}, "POST", "/s3/docs?delete",
       "rm: interrupted: \"E/\" was deleted; this Mac will show it after the next call\n", {"E/a.txt", "E/b.txt"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy.holdAnswersTo(c.method, c.heldTarget);
    const auto ended = interruptOnceHeld(c.command);
    EXPECT_TRUE(has(ended.result.errors, c.says)) << ended.result.output << ended.result.errors;
    EXPECT_FALSE(has(ended.result.errors, "was cancelled")) << ended.result.errors;
    for (const auto& key : c.gone) EXPECT_FALSE(drive.object(key)) << key;
    for (const auto& key : c.there) EXPECT_TRUE(drive.object(key)) << key;

    const auto next = runHost(domain, {"changes"});
    ASSERT_EQ(next.exitCode, 0) << next.errors;
    const auto rows = filesStored(domain);
    for (const auto& key : c.gone) EXPECT_FALSE(rows.contains(key)) << key << ": " << shown(rows);
    for (const auto& key : c.there) EXPECT_TRUE(rows.contains(key)) << key << ": " << shown(rows);
  }
}

TEST_F(HostCutShort, ASecondInterruptEndsTheLookAtTheDrive) {
  const auto local = folder.write("local/two.txt", "stored, its answer held");
  proxy.holdAnswersTo("PUT", "/s3/docs/two.txt");
  proxy.holdAnswersTo("HEAD", "/s3/docs/two.txt");
  auto host = startHost(domain, {"put", local.string(), "two.txt"});
  ASSERT_TRUE(proxy.waitForHeld(1, 120s));
  // The first interrupt starts the look; its HEAD is held too.
  ::kill(host.pid->load(), SIGINT);
  bool looked = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       !looked && std::chrono::steady_clock::now() < deadline && host.result.wait_for(0s) != std::future_status::ready;)
    looked = proxy.waitForHeld(2, 100ms);
  if (!looked) {
    proxy.release();
    FAIL() << "the call did not look at the Drive: " << host.result.get().errors;
  }
  const auto ended = signalHost(host, SIGINT);
  proxy.release();
  expectInterrupted(ended,
                    "put: interrupted: the upload of two.txt was cancelled, and a further interrupt ended the wait for "
                    "what it left; the Drive may hold it; the next call shows what it holds\n");
}

// SIGINT at random moments of many puts: whatever each call says of its file, the Drive bears out.
TEST_F(HostCutShort, InterruptsAtRandomMomentsNeverClaimMoreThanTheDriveHolds) {
  const std::string contents(5 * 1024 * 1024, 'r');
  const auto local = folder.write("local/r.bin", contents);
  // How long a whole put takes here once the program watches for Ctrl-C: the interrupts fall anywhere within it.
  auto calibration = startHost(domain, {"put", local.string(), "race/whole.bin"});
  while (calibration.pid->load() == 0) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(watchesInterrupts(calibration.pid->load()));
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(calibration.result.get().exitCode, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);

  const auto seed = std::random_device{}();
  std::cout << "seed " << seed << ", a whole put takes " << whole.count() << " ms\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> at(0, whole.count());
  std::map<std::string, std::string> said;
  for (int i = 0; i < 24; ++i) {
    const std::string path = "race/r" + std::to_string(i) + ".bin";
    SCOPED_TRACE(path);
    int pidfd = -1;
    const auto argv = [&] {
      auto arguments = domain.arguments({"put", local.string(), path});
      arguments.insert(arguments.begin(), hostProgram());
      return arguments;
    }();
    std::promise<int> started;
    auto call = std::async(std::launch::async, [&] {
      return runProgram(argv, "", {.started = [&](int pid) {
                                     // A process descriptor: the signal never reaches another process of a reused pid.
                                     pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
                                     started.set_value(pid);
                                   }});
    });
    watchesInterrupts(started.get_future().get());
    std::this_thread::sleep_for(std::chrono::milliseconds(at(random)));
    if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGINT, nullptr, 0);
    const auto result = call.get();
    if (pidfd >= 0) ::close(pidfd);
    said[path] = result.output + result.errors;
    const auto held = onDrive(path);
    if (held) {
      EXPECT_EQ(held->size(), contents.size()) << "only whole files are stored";
    }
    expectToldTruly(said[path], path, held);
    if (result.exitCode == 0) {
      EXPECT_TRUE(held) << said[path];
    }
    // A signal after the program stopped watching for it ends it as Ctrl-C does.
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 130 || result.signal == SIGINT) << said[path];
    if (result.signal == SIGINT && said[path].empty()) {
      EXPECT_FALSE(held) << "ended before it began";
    }
  }
  // Nothing lands later that a call said it left behind.
  const auto next = runHost(domain, {"changes"});
  EXPECT_EQ(next.exitCode, 0) << next.errors;
  for (const auto& [path, words] : said) expectToldTruly(words, path, onDrive(path));
}

}  // namespace
