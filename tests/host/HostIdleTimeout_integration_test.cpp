#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// --timeout bounds how long a request may go with nothing moving, not how long
// it may take: a fetch on a slow link that keeps sending goes on for as long as
// it needs, and one whose bytes stop coming is cancelled once the timeout passed.
// Each call is a vabe-drive-host process of its own against the fake Drive.

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HostIdleTimeout, AFetchThatKeepsMovingOutlastsTheTimeoutAndAStalledOneEndsAfterIt) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  constexpr int timeoutSeconds = 3;
  const std::string contents(40 * 1024, 'x');
  struct Case {
    const char* name;
    FakeDriveFault fault;
    int status;
    std::vector<std::string> words;  // in what the host printed, out and err
  };
  const Case cases[] = {
      // Ten pauses of a second: the fetch takes three times the timeout, with bytes coming all along.
      {"a slow link", FakeDriveFault::trickle(4 * 1024, 1s), 0, {"fetched big.bin (40960 bytes) into "}},
      // Half the bytes, then nothing for far longer than the timeout.
      {"a stalled link", FakeDriveFault::stallMidBody(600s), 1,
       {"the fetch of big.bin stopped: nothing moved for 3 s, so it was cancelled"}},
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

}  // namespace
