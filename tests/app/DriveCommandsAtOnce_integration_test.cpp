// vabe-app's Drive in Finder commands started at once, as processes of their own the way
// two terminals (or a script and a person) start them: they run one after the other,
// whatever order they start and end in, so that vabe-app's settings, the domains
// vabe-drive-host finds and the container's files always tell one story. A command
// that waits says whom it waits for, and Ctrl-C ends the wait with nothing changed.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "VabeKit/domain/DriveDomain.h"
#include "app/AppSettings.h"
#include "platform/fileprovider/FileProviderDomainRegistry.h"
#include "support/AppProgram.h"
#include "support/FakeDriveEndpoint.h"
#include "support/FakeService.h"
#include "support/FakeServiceApp.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ProgramResult;

const std::string kOn = "Drive in Finder: on \u2014 In Finder\n  [Show in Finder]\nOrganization: org_01ADA\n";
const std::string kOff = "Drive in Finder: off\n";

std::string said(const ProgramResult& result) { return result.output + result.errors; }

class DriveCommandsAtOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::appProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
    auto drive = testsupport::FakeServiceDrive::on(endpoint, {"docs", "team"});
    drive.ownBucket = "docs";
    // A mint may be held up, as a slow service holds it, while the test looks on.
    drive.mintKey = [mint = drive.mintKey, held = held] {
      held->arrived();
      return mint();
    };
    service.serveDrive(std::move(drive));
    // The session is the test's: the processes below find it in the configuration folder.
    ASSERT_EQ(inProcess.run({"sign", "in"}).status, 0);
  }

  void TearDown() override {
    held->let();
    heldOwnBucket->let();
  }

  // One vabe-app command line as a process of its own; the QM_* environment that
  // FakeServiceApp set names the fake service.
  ProgramResult app(const std::vector<std::string>& command, const testsupport::ProgramOptions& options = {}) const {
    std::vector<std::string> line{"--config-dir", (folder / "config").string(), "--containers",
                                  (folder / "containers").string()};
    line.insert(line.end(), command.begin(), command.end());
    return testsupport::runApp(line, options);
  }

  ProgramResult host(const std::vector<std::string>& command) const {
    std::vector<std::string> line{testsupport::hostProgram(), "--containers", (folder / "containers").string()};
    line.insert(line.end(), command.begin(), command.end());
    return testsupport::runProgram(line, "");
  }

  // `drive on` started while Drive in Finder is off, held in the mint of its key (so
  // holding the lock): its result to come, and what a command that waits for it says.
  // None when it never asked for a key.
  struct HeldOn {
    std::future<ProgramResult> result;
    std::string waiting;
  };
  std::optional<HeldOn> startHeldOn() {
    held->hold();
    auto pid = std::make_shared<std::atomic<int>>(0);
    HeldOn on{std::async(std::launch::async,
                         [this, pid] {
                           return app({"drive", "on"}, {.started = [pid](int started) { *pid = started; }});
                         }),
              ""};
    if (!held->waitForAsk()) return std::nullopt;
    on.waiting = "waiting for vabe-app drive on (pid " + std::to_string(pid->load()) + ") to end";
    return on;
  }

  // Runs `command`, telling `once` its process id when it has said `text` on stderr;
  // gives whether it said it, and the result.
  std::pair<bool, ProgramResult> appSaying(const std::vector<std::string>& command, const std::string& text,
                                           const std::function<void(int pid)>& once) const {
    bool told = false;
    int pid = 0;
    auto result = app(command, {.started = [&](int started) { pid = started; },
                                .errorsSoFar = [&](const std::string& errors) {
                                  if (told || errors.find(text) == std::string::npos) return;
                                  told = true;
                                  once(pid);
                                }});
    return {told, std::move(result)};
  }

  fs::path container() const { return folder / "containers" / std::string(VabeKit::DriveDomainFiles::appGroup); }

  // Whether vabe-app's settings, the registry, the organization's folder with its key
  // files (without which vabe-drive-host lists nothing), the domains vabe-drive-host
  // finds and what `drive status` says all agree that Drive in Finder is on, or all
  // that it is off; "" when they do, else what each says.
  std::string disagreement() {
    const VabeKit::DriveDomainFiles files(container(), "org_01ADA");
    const auto org = app::AppSettings(folder / "config" / "vabe-app.json").driveOrgId();
    const auto registered = platform::FileProviderDomainRegistry(container())
                                .domains()
                                .value_or(std::vector<platform::FileProviderDomainEntry>{});
    const bool keyFiles = fs::exists(files.config()) && fs::exists(files.credential());
    const bool folderThere = fs::exists(files.directory);
    const auto domains = host({"domains"});
    // Last: the status brings the domains in step, which would mend what it finds.
    const auto status = inProcess.run({"drive", "status"});

    const bool on = org == "org_01ADA";
    const bool agree =
        on ? registered == std::vector<platform::FileProviderDomainEntry>{{"org_01ADA/docs", "Quillmere"},
                                                                          {"org_01ADA/team", "Quillmere (team)"}} &&
                 keyFiles && domains.output == "org_01ADA/docs\tQuillmere\norg_01ADA/team\tQuillmere (team)\n" &&
                 status.status == 0 && status.out == kOn
           : !org && registered.empty() && !folderThere && domains.exitCode == 0 &&
                 domains.output == "No domain is registered.\n" && status.status == 0 && status.out == kOff;
    if (agree) return "";
    return "settings name " + org.value_or("(none)") + "; " + std::to_string(registered.size()) +
           " domains registered; key files " + (keyFiles ? "there" : "missing") + ", folder " +
           (folderThere ? "there" : "gone") + "\nhost domains: " + said(domains) + "\ndrive status (" +
           std::to_string(status.status) + "): " + status.out + status.err;
  }

  // While held, the next request of one kind (a mint, say) waits from its arrival until
  // it is let go; the ones after it pass.
  struct HeldAnswer {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, asked = false;

    void hold() {
      std::lock_guard lock(mutex);
      holding = true;
      asked = false;
    }
    void arrived() {
      std::unique_lock lock(mutex);
      if (!holding || asked) return;
      asked = true;
      changed.notify_all();
      changed.wait(lock, [this] { return !holding; });
    }
    bool waitForAsk() {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, 60s, [this] { return asked; });
    }
    void let() {
      std::lock_guard lock(mutex);
      holding = false;
      changed.notify_all();
    }
  };

  testsupport::FakeDriveEndpoint endpoint{[] {
    testsupport::FakeDriveSettings settings;
    settings.buckets = {"docs", "team"};
    return settings;
  }()};
  std::shared_ptr<HeldAnswer> held = std::make_shared<HeldAnswer>();  // the mint of a Drive key
  std::shared_ptr<HeldAnswer> heldOwnBucket = std::make_shared<HeldAnswer>();
  testsupport::FakeService service;
  testsupport::TemporaryFolder folder;
  testsupport::FakeServiceApp inProcess{service, folder / "config", folder / "containers"};
};

TEST_F(DriveCommandsAtOnce, OnAndOffTogetherLeaveOneStory) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool onFirst = std::bernoulli_distribution(0.5)(random);
    const auto gap = std::chrono::milliseconds(std::uniform_int_distribution(0, 150)(random));
    auto first = std::async(std::launch::async, [&] { return app({"drive", onFirst ? "on" : "off"}); });
    std::this_thread::sleep_for(gap);
    const auto second = app({"drive", onFirst ? "off" : "on"});
    const auto firstResult = first.get();
    EXPECT_EQ(firstResult.exitCode, 0) << said(firstResult);
    EXPECT_EQ(second.exitCode, 0) << said(second);
    const auto story = disagreement();
    ASSERT_EQ(story, "") << "after " << (onFirst ? "on, then off " : "off, then on ") << gap.count() << " ms later";
  }
}

TEST_F(DriveCommandsAtOnce, CtrlCWhileWaitingChangesNothing) {
  auto on = startHeldOn();
  ASSERT_TRUE(on) << "drive on never asked for a key";

  // drive off starts while drive on waits for its key, and says whom it waits for.
  auto off = std::async(std::launch::async, [&] {
    return appSaying({"drive", "off"}, on->waiting, [](int pid) { ::kill(pid, SIGINT); });
  });
  ASSERT_EQ(off.wait_for(60s), std::future_status::ready) << "drive off did not end after Ctrl-C";
  const auto [told, offResult] = off.get();
  EXPECT_TRUE(told) << said(offResult);
  EXPECT_EQ(offResult.exitCode, 130) << said(offResult);
  EXPECT_EQ(offResult.output, "");
  EXPECT_NE(offResult.errors.find("vabe-app: drive off: cancelled\n"), std::string::npos) << offResult.errors;

  // drive on goes on undisturbed once its key comes, and nothing of drive off is seen.
  held->let();
  const auto onResult = on->result.get();
  EXPECT_EQ(onResult.exitCode, 0) << said(onResult);
  EXPECT_EQ(onResult.output, kOn);
  EXPECT_EQ(disagreement(), "");
  EXPECT_EQ(app::AppSettings(folder / "config" / "vabe-app.json").driveOrgId(), "org_01ADA");
}

// `drive status` brings the domains in step while Drive in Finder is on, as the app does
// at its launch, so it waits for the commands that change them and they wait for it.
// Each round holds it in its query for the own bucket, after it has read the Drive key
// and listed the buckets, before it registers what is missing, while drive on and drive
// off start in either order: they wait for it, and whichever ends last, the domains are
// the ones the settings call for.
TEST_F(DriveCommandsAtOnce, StatusBringingDomainsInStepWaitsForOnAndOff) {
  service.onGraph("driveS3Endpoint", [this, held = heldOwnBucket](const testsupport::FakeGraphCall& call) {
    held->arrived();
    if (!service.sessionOf(call.accessToken))
      return testsupport::FakeServiceReply::graphError("Unauthenticated", "UNAUTHENTICATED");
    return testsupport::FakeServiceReply::data("driveS3Endpoint", {{"bucket", "docs"}});
  });
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (!app::AppSettings(folder / "config" / "vabe-app.json").driveOrgId()) {
      ASSERT_EQ(inProcess.run({"drive", "on"}).status, 0);
    }
    heldOwnBucket->hold();
    auto status = std::async(std::launch::async, [&] { return app({"drive", "status"}); });
    ASSERT_TRUE(heldOwnBucket->waitForAsk()) << "drive status never asked for the own bucket";

    // Status is let go once either waits for it; else once both have ended.
    const auto waitForStatus = [&](const char* command) {
      return appSaying({"drive", command}, "waiting for vabe-app drive status (pid ",
                       [&](int) { heldOwnBucket->let(); });
    };
    const bool onFirst = std::bernoulli_distribution(0.5)(random);
    const auto gap = std::chrono::milliseconds(std::uniform_int_distribution(0, 150)(random));
    auto first = std::async(std::launch::async, [&] { return waitForStatus(onFirst ? "on" : "off"); });
    std::this_thread::sleep_for(gap);
    const auto [secondWaited, second] = waitForStatus(onFirst ? "off" : "on");
    const auto [firstWaited, firstResult] = first.get();
    heldOwnBucket->let();
    const auto statusResult = status.get();

    EXPECT_TRUE(firstWaited || secondWaited) << "neither drive on nor drive off waited for drive status";
    EXPECT_EQ(statusResult.exitCode, 0) << said(statusResult);
    EXPECT_EQ(statusResult.output, kOn);
    EXPECT_EQ(firstResult.exitCode, 0) << said(firstResult);
    EXPECT_EQ(second.exitCode, 0) << said(second);
    ASSERT_EQ(disagreement(), "") << (onFirst ? "on, then off " : "off, then on ") << gap.count() << " ms later";
  }
}

// Signing out rewrites the settings file that Drive in Finder keeps its organization in:
// it waits, so that what drive on wrote there stays.
TEST_F(DriveCommandsAtOnce, SignOutWaitsForTheDriveCommand) {
  auto on = startHeldOn();
  ASSERT_TRUE(on) << "drive on never asked for a key";

  const auto [told, signOut] = appSaying({"sign", "out"}, on->waiting, [&](int) { held->let(); });
  held->let();
  EXPECT_TRUE(told) << said(signOut);
  EXPECT_EQ(signOut.exitCode, 0) << said(signOut);
  EXPECT_EQ(signOut.output, "Signed out: " + (folder / "config" / "token.json").string() + " is removed.\n");
  EXPECT_EQ(on->result.get().exitCode, 0);
  EXPECT_EQ(app::AppSettings(folder / "config" / "vabe-app.json").driveOrgId(), "org_01ADA");
  EXPECT_FALSE(fs::exists(folder / "config" / "token.json"));
}

}  // namespace
