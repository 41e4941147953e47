// The first enumeration of a bucket of 10k, 100k and 1M objects through the
// extension, beside `rclone lsf -R` of the same bucket, in the same run and
// against the same endpoint: the fake-drive program, a process of its own.
//
// The extension's side is `vabe-drive-host list /` on a new app-group
// container: the host lists the working set page by page (which lists the whole
// bucket into a new state store), then the top folder. Each side runs as a
// child process, timed from spawn to exit; its peak memory is the child's
// maximum resident set (wait4). The two sides take turns within each iteration,
// so a machine that gets busier or quieter weighs on both alike; each counter is
// the best of its runs. The floor beside them is the lean listing: the
// project's own client, in this process, listing every key of the bucket a
// page at a time and keeping nothing (`x_floor` is the host's time over it).
//
// rclone is Debian's package; without it the comparison is skipped with a message.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/client/URLSessionDriveTransport.h"
#include "BenchPrograms.h"
#include "support/HostDomain.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

using bench::buildFolder;
using bench::onPath;
using bench::Run;
using bench::runMeasured;
const VabeKit::DriveS3Credentials& credentials = bench::fakeDriveCredentials;

// The fake-drive program serving `count` objects in nested folders of the bucket "docs".
class Endpoint {
 public:
  explicit Endpoint(std::size_t count)
      : server_({(buildFolder() / "fake-drive").string(), "--seed", std::to_string(count)}, "http://127.0.0.1:",
                std::chrono::seconds(600)) {}

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/s3"; }

 private:
  testsupport::ServerProcess server_;
};

// Every key of the bucket, a page at a time, nothing kept: what any first enumeration has to wait for.
double leanListingSeconds(const std::string& endpoint, std::size_t expected) {
  const VabeKit::DriveS3Client client(
      VabeKit::DriveS3Config(*platform::URL::make(endpoint), credentials, "docs", "auto"),
      std::make_shared<VabeKit::URLSessionDriveTransport>(), std::make_shared<VabeKit::DriveChangesJSON>(),
      64 << 20);
  std::size_t listed = 0;
  const auto start = std::chrono::steady_clock::now();
  client.listEach("", std::nullopt, [&](VabeKit::DriveListPage& page) { listed += page.objects.size(); }, {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return listed == expected ? seconds : -1;
}

double best(double current, double value) { return current == 0 || value < current ? value : current; }

void FirstEnumeration(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const fs::path host = buildFolder() / "vabe-drive-host";
  const auto rclone = onPath("rclone");
  Endpoint endpoint(count);
  testsupport::TemporaryFolder folder;
  const auto rcloneConfig = folder.write(
      "rclone.conf", "[fake]\ntype = s3\nprovider = Other\naccess_key_id = " + credentials.accessKeyId +
                         "\nsecret_access_key = " + credentials.secretAccessKey + "\nendpoint = " + endpoint.url() +
                         "\nregion = us-east-1\nforce_path_style = true\n");
  // Both sides talk to the endpoint directly, with nothing of the user's own configuration.
  for (const char* name : {"AWS_CA_BUNDLE", "AWS_PROFILE", "AWS_SESSION_TOKEN", "AWS_ENDPOINT_URL", "HTTP_PROXY",
                           "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    unsetenv(name);
  }
  // Nor rclone's: any RCLONE_ variable (a config file, a remote's settings) would steer it.
  std::vector<std::string> rcloneSettings;
  for (char** entry = environ; *entry; ++entry) {
    const std::string inherited = *entry;
    if (inherited.starts_with("RCLONE_")) rcloneSettings.push_back(inherited.substr(0, inherited.find('=')));
  }
  for (const auto& name : rcloneSettings) unsetenv(name.c_str());
  setenv("NO_PROXY", "127.0.0.1", 1);
  setenv("HOME", folder.path().c_str(), 1);
  if (!rclone) state.SetLabel("rclone is not installed: the extension alone");

  Run ours{}, theirs{};
  double floor = 0;
  int runs = 0;
  for (auto _ : state) {
    // A new container each time: the host starts with no anchor and an empty state store.
    const fs::path own = folder / ("run-" + std::to_string(runs++));
    Run run;
    {
      testsupport::HostDomain domain(endpoint.url(), credentials, own);
      run = runMeasured({host.string(), "--containers", domain.containers().string(), "--domain", "org_1/docs",
                         "list", "/"});
    }
    fs::remove_all(own);
    if (run.status != 0) {
      state.SkipWithError("vabe-drive-host failed");
      break;
    }
    ours.seconds = best(ours.seconds, run.seconds);
    ours.peakMiB = best(ours.peakMiB, run.peakMiB);
    ours.cpuSeconds = best(ours.cpuSeconds, run.cpuSeconds);
    state.SetIterationTime(run.seconds);

    const double lean = leanListingSeconds(endpoint.url(), count);
    if (lean < 0) {
      state.SkipWithError("the lean listing missed keys");
      break;
    }
    floor = best(floor, lean);

    if (rclone) {
      Run other = runMeasured({rclone->string(), "lsf", "-R", "fake:docs"}, {"RCLONE_CONFIG=" + rcloneConfig.string()});
      if (other.status != 0) {
        state.SkipWithError("rclone failed");
        break;
      }
      theirs.seconds = best(theirs.seconds, other.seconds);
      theirs.peakMiB = best(theirs.peakMiB, other.peakMiB);
    }
  }
  state.counters["objects"] = static_cast<double>(count);
  state.counters["vabe_s"] = ours.seconds;
  state.counters["vabe_MiB"] = ours.peakMiB;
  state.counters["vabe_cpu_s"] = ours.cpuSeconds;
  state.counters["floor_s"] = floor;
  if (floor > 0) state.counters["x_floor"] = ours.seconds / floor;
  if (rclone) {
    state.counters["rclone_s"] = theirs.seconds;
    state.counters["rclone_MiB"] = theirs.peakMiB;
    state.counters["x_rclone"] = ours.seconds / theirs.seconds;
  }
}

}  // namespace

BENCHMARK(FirstEnumeration)->Arg(10'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FirstEnumeration)->Arg(100'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FirstEnumeration)->Arg(1'000'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
