// A folder of 1,000 files of 4 KiB put in one call: `vabe-drive-host put -r`
// in process, through the host's own code (a fresh host, extension and engine
// for the call, as each call of the program has), beside `rclone copy` of the
// same folder to the same endpoint, in the same run. The endpoint is the
// fake-drive program, a process of its own, so that neither side shares its
// CPU time with it. Each side has a bucket of its own: the host's Drive "docs"
// never sees rclone's uploads in its change feed. `x_rclone` is the host's time
// over rclone's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/HostDomain.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int fileCount = 1000;
constexpr std::size_t fileSize = 4096;
const VabeKit::DriveS3Credentials credentials{"fake-drive-key", "fake-drive-secret"};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double best(double current, double seconds) { return current == 0 || seconds < current ? seconds : current; }

std::string findProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const fs::path candidate = fs::path(folder) / name;
    if (fs::exists(candidate)) return candidate.string();
  }
  return {};
}

// The fake-drive program beside the benchmarks' folder in the build.
fs::path fakeDriveProgram() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "fake-drive"; }

// 1,000 files of 4 KiB, each with bytes of its own.
fs::path writeFolder(const testsupport::TemporaryFolder& folder) {
  std::string bytes(fileSize, '\0');
  for (int i = 0; i < fileCount; ++i) {
    for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>(i * 7 + at * 13);
    char name[32];
    std::snprintf(name, sizeof name, "small/file-%04d.bin", i);
    folder.write(name, bytes);
  }
  return folder / "small";
}

// What rclone reports of a Drive folder: "<count> <bytes>".
std::string rcloneSize(const std::string& rclone, const std::string& remote) {
  auto result = testsupport::runProgram({rclone, "size", "--json", remote}, "");
  return result.exitCode == 0 ? result.output : "rclone size failed: " + result.errors;
}

void PutFolderOf1000SmallFiles(benchmark::State& state) {
  const std::string rclone = findProgram("rclone");
  if (rclone.empty()) {
    state.SkipWithError("rclone is not installed (./dev installs it)");
    return;
  }
  testsupport::TemporaryFolder folder;
  const fs::path local = writeFolder(folder);
  testsupport::ServerProcess fakeDrive(
      {fakeDriveProgram().string(), "--bucket", "docs", "--bucket", "rclone"}, "http://127.0.0.1:");
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(fakeDrive.port()) + "/s3";

  // rclone talks to the same endpoint, with nothing of the user's own configuration.
  std::vector<std::string> rcloneSettings;
  for (char** entry = environ; *entry; ++entry) {
    const std::string inherited = *entry;
    if (inherited.starts_with("RCLONE_")) rcloneSettings.push_back(inherited.substr(0, inherited.find('=')));
  }
  for (const auto& name : rcloneSettings) unsetenv(name.c_str());
  for (const char* name : {"AWS_CA_BUNDLE", "AWS_PROFILE", "AWS_SESSION_TOKEN", "AWS_ENDPOINT_URL", "HTTP_PROXY",
                           "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    unsetenv(name);
  }
  setenv("HOME", folder.path().c_str(), 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  setenv("RCLONE_CONFIG", (folder / "rclone.conf").c_str(), 1);
  folder.write("rclone.conf", "[fake]\ntype = s3\nprovider = Other\naccess_key_id = " + credentials.accessKeyId +
                                  "\nsecret_access_key = " + credentials.secretAccessKey + "\nendpoint = " +
                                  endpoint + "\nregion = us-east-1\nforce_path_style = true\n");
  testsupport::HostDomain domain(endpoint, credentials, folder.path());

  const std::string expectedSize = "{\"count\":" + std::to_string(fileCount) +
                                   ",\"bytes\":" + std::to_string(fileCount * fileSize);
  double host = 0, copy = 0;
  int run = 0;
  for (auto _ : state) {
    // Each side puts into a folder of its own that does not exist yet.
    const std::string hostFolder = "host-" + std::to_string(run), rcloneFolder = "rclone-" + std::to_string(run);
    ++run;

    auto start = Clock::now();
    const auto put = domain.run({"put", "-r", local.string(), hostFolder});
    const double hostSeconds = secondsSince(start);
    if (put.status != 0) {
      state.SkipWithError(("put -r failed: " + put.err).c_str());
      break;
    }
    host = best(host, hostSeconds);

    start = Clock::now();
    const auto copied = testsupport::runProgram({rclone, "copy", local.string(), "fake:rclone/" + rcloneFolder}, "");
    const double rcloneSeconds = secondsSince(start);
    if (copied.exitCode != 0) {
      state.SkipWithError(("rclone copy failed: " + copied.errors).c_str());
      break;
    }
    copy = best(copy, rcloneSeconds);
    state.SetIterationTime(hostSeconds);

    // Both put the whole folder (checked outside the timed parts).
    for (const auto& remote : {"fake:docs/" + hostFolder, "fake:rclone/" + rcloneFolder}) {
      const std::string size = rcloneSize(rclone, remote);
      if (size.rfind(expectedSize, 0) != 0) {
        state.SkipWithError((remote + " holds " + size).c_str());
        break;
      }
    }
  }
  state.counters["files"] = fileCount;
  state.counters["host_s"] = host;
  state.counters["rclone_s"] = copy;
  state.counters["x_rclone"] = copy > 0 ? host / copy : 0;
}

}  // namespace

BENCHMARK(PutFolderOf1000SmallFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
