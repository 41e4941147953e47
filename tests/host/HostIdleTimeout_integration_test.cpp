#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>

#include "VabeKit/domain/DriveDomain.h"
#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/SilentServer.h"
#include "support/SlowReadingProxy.h"
#include "support/TemporaryFolder.h"

// --timeout bounds how long a request may go with nothing moving, not how long
// it may take: a fetch on a slow link that keeps sending goes on for as long as
// it needs, and one whose bytes stop coming is cancelled once the timeout passed.
// The same holds for an upload, whose bytes count once the peer has taken them,
// not when they are handed to this Mac's buffers.
// A Drive that takes the connection and then says nothing ends a call once the
// timeout passed, not twice that, and the call names the server and the file
// that set it, as other network failures do.
// Each call is a vabe-drive-host process of its own against the fake Drive.

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HostIdleTimeout, AFetchThatKeepsMovingOutlastsTheTimeoutAndAStalledOneEndsAfterIt) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  // Pauses far shorter than the timeout, so that a loaded machine's hiccups never pass for a stall.
  constexpr int timeoutSeconds = 4;
  const std::string contents(48 * 4 * 1024, 'x');
  struct Case {
    const char* name;
    FakeDriveFault fault;
    int status;
    std::vector<std::string> words;  // in what the host printed, out and err
  };
  const Case cases[] = {
      // 47 pauses of 200 ms: the fetch takes over twice the timeout, with bytes coming all along.
      {"a slow link", FakeDriveFault::trickle(4 * 1024, 200ms), 0, {"fetched big.bin (196608 bytes) into "}},
      // Half the bytes, then nothing for far longer than the timeout.
      {"a stalled link", FakeDriveFault::stallMidBody(600s), 1,
       {"the fetch of big.bin stopped: nothing moved for 4 s between this Mac and the Drive at http://127.0.0.1:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriveEndpoint drive;
    TemporaryFolder folder;
    HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
    drive.putObject("big.bin", contents);
    ASSERT_EQ(runHost(domain, {"list"}, {"--timeout", "60"}).exitCode, 0);
    FakeDriveFault fault = c.fault;
    drive.addFault(fault.on("GET", "/docs/big.bin"));

    const auto local = folder.path() / "big.bin";
    const auto started = std::chrono::steady_clock::now();
    const auto result = runHost(domain, {"get", "big.bin", local.string()}, {"--timeout", std::to_string(timeoutSeconds)});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exitCode, c.status) << result.output << result.errors;
    for (const auto& word : c.words)
      EXPECT_TRUE(has(result.output + result.errors, word)) << word << "\n" << result.output << result.errors;
    if (c.status == 0) {
      EXPECT_EQ(TemporaryFolder::read(local), contents);
      // What makes the case: the fetch outlasted the timeout several times over.
      EXPECT_GE(took, std::chrono::seconds(2 * timeoutSeconds));
    } else {
      EXPECT_FALSE(fs::exists(local));
      EXPECT_LT(took, std::chrono::seconds(timeoutSeconds + 30)) << "a liveness bound, generous for a loaded machine";
    }
  }
}

TEST(HostIdleTimeout, AnUploadWhoseBytesKeepLeavingOutlastsTheTimeoutAndOneThePeerStopsReadingEndsAfterIt) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  constexpr int timeoutSeconds = 4;
  // Small enough that the whole file leaves the host's hands at once, into its
  // buffers and the kernel's: only what the peer takes shows the upload moving.
  const std::string contents(384 * 1024, 'u');
  constexpr std::size_t chunk = 4 * 1024;
  // Far shorter than the timeout, so that a loaded machine's hiccups never pass for a stall.
  constexpr auto pause = 100ms;
  struct Case {
    const char* name;
    std::optional<std::size_t> stopReadingAfter;
    int status;
    std::string words;  // in what the host printed, out and err
  };
  const Case cases[] = {
      // 96 takes of 4 KiB, 100 ms apart: more than twice the timeout, moving all along.
      {"a slow uplink", std::nullopt, 0, "created big.bin (393216 bytes)"},
      // The requests before the upload pass; the upload's body stops a quarter in.
      {"a peer that stopped reading", 64 * 1024, 1,
       "the upload of big.bin stopped: nothing moved for 4 s between this Mac and the Drive at http://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriveEndpoint drive;
    SlowReadingProxy proxy(drive.port(), {.chunk = chunk, .pause = pause, .stopReadingAfter = c.stopReadingAfter});
    TemporaryFolder folder;
    HostDomain domain(proxy.origin() + "/s3", drive.credentials(), folder.path());
    const auto local = folder.write("big.bin", contents);

    const auto started = std::chrono::steady_clock::now();
    const auto result = runHost(domain, {"put", local.string(), "big.bin"}, {"--timeout", std::to_string(timeoutSeconds)});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exitCode, c.status) << result.output << result.errors;
    EXPECT_TRUE(has(result.output + result.errors, c.words)) << c.words << "\n" << result.output << result.errors;
    if (c.status == 0) {
      const auto stored = drive.object("big.bin");
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->content, contents);
      // What makes the case: the proxy's pauses alone make the upload outlast the timeout.
      EXPECT_GE(took, std::chrono::seconds(2 * timeoutSeconds));
    } else {
      EXPECT_FALSE(drive.object("big.bin"));
      EXPECT_LT(took, std::chrono::seconds(timeoutSeconds + 30)) << "a liveness bound, generous for a loaded machine";
    }
  }
}

TEST(HostIdleTimeout, ACallToADriveThatTakesTheConnectionAndNeverAnswersEndsOnceTheTimeoutPassed) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  // Long enough that a second wait of the whole timeout (40 s in all) stands far out
  // from the time a loaded machine takes to start and end six calls at once around
  // one wait each (a few seconds on two busy cores).
  constexpr int timeoutSeconds = 20;
  constexpr auto bound = std::chrono::seconds(2 * timeoutSeconds - 4);
  struct Case {
    const char* name;
    std::vector<std::string> command;  // LOCAL in it stands for the case's local file
    bool listedBefore;                 // a call before this one listed the Drive, so the first request differs
  };
  const Case cases[] = {
      {"the first list", {"list"}, false},
      {"the first get", {"get", "a.txt", "LOCAL"}, false},
      {"the first put", {"put", "LOCAL", "b.txt"}, false},
      {"a list after one", {"list"}, true},
      {"a get after a list", {"get", "a.txt", "LOCAL"}, true},
      {"a put after a list", {"put", "LOCAL", "b.txt"}, true},
  };
  // Each case over a Drive of its own; the calls run side by side, as they only wait.
  struct Run {
    FakeDriveEndpoint drive;
    SilentServer silent;
    TemporaryFolder folder;
    std::optional<HostDomain> domain;
    fs::path domainJson;
  };
  std::vector<std::unique_ptr<Run>> runs;
  std::vector<std::vector<std::string>> calls;
  for (const auto& c : cases) {
    auto& run = *runs.emplace_back(std::make_unique<Run>());
    run.domain.emplace(run.drive.endpoint(), run.drive.credentials(), run.folder.path());
    run.domainJson = VabeKit::DriveDomainFiles(run.domain->container(), "org_1").config();
    run.drive.putObject("a.txt", "stored");
    if (c.listedBefore) {
      ASSERT_EQ(runHost(*run.domain, {"list"}).exitCode, 0);
    }
    // Then the Drive goes silent.
    VabeKit::DriveDomainConfig{run.silent.origin() + "/s3", "org_1", run.drive.credentials().accessKeyId, std::nullopt}
        .saveTo(run.domainJson);
    auto command = c.command;
    for (auto& word : command)
      if (word == "LOCAL") word = (run.folder.path() / "local.txt").string();
    if (c.command[0] == "put") run.folder.write("local.txt", "to put");
    auto& arguments = calls.emplace_back(run.domain->arguments(command, {"--timeout", std::to_string(timeoutSeconds)}));
    arguments.insert(arguments.begin(), hostProgram());
  }
  std::vector<std::future<std::pair<ProgramResult, std::chrono::steady_clock::duration>>> results;
  for (const auto& arguments : calls) {
    results.push_back(std::async(std::launch::async, [arguments] {
      const auto started = std::chrono::steady_clock::now();
      auto result = runProgram(arguments, "");
      return std::pair(std::move(result), std::chrono::steady_clock::now() - started);
    }));
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto [result, took] = results[i].get();
    const auto& run = *runs[i];
    EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
    EXPECT_GE(took, std::chrono::seconds(timeoutSeconds)) << "it ended before the timeout passed";
    EXPECT_LT(took, bound) << "it waited about twice the timeout";
    for (const auto& word : {"nothing moved for " + std::to_string(timeoutSeconds) + " s", run.silent.origin(),
                             "is set in " + run.domainJson.string()})
      EXPECT_TRUE(has(result.errors, word)) << word << "\n" << result.output << result.errors;
  }
}

}  // namespace
