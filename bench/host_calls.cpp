// Single host calls beside their floors, in the same run and against the same
// endpoint (the fake-drive program, a process of its own):
// - a warm `vabe-drive-host changes` with nothing changed, beside one signed
//   GET of the change feed with curl, at 100,000 objects;
// - `vabe-drive-host get` of a 1 GiB file, beside curl into a file followed by
//   an fsync of it (`sync FILE`), curl into /dev/null, and `rclone copyto`.
// Every side is a child process timed from spawn to exit; the sides take turns
// within each iteration and each counter is the best of its runs. curl and
// rclone are Debian's packages; a side whose program is missing is left out.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchPrograms.h"
#include "support/ChildProcess.h"
#include "support/HostDomain.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"


namespace {

namespace fs = std::filesystem;

using bench::buildFolder;
const VabeKit::DriveS3Credentials& credentials = bench::fakeDriveCredentials;

std::optional<std::string> program(const std::string& name) {
  const auto found = bench::onPath(name);
  return found ? std::optional<std::string>(found->string()) : std::nullopt;
}

// A program's time from spawn to exit, or -1 when it failed.
double runTimed(const std::vector<std::string>& argv) {
  const bench::Run run = bench::runMeasured(argv);
  return run.status == 0 ? run.seconds : -1;
}

double best(double current, double value) { return current == 0 || value < current ? value : current; }

// Nothing of the user's own configuration steers curl, rclone or the host.
void plainEnvironment(const fs::path& home) {
  std::vector<std::string> names;
  for (char** entry = environ; *entry; ++entry) {
    const std::string inherited = *entry;
    if (inherited.starts_with("RCLONE_") || inherited.starts_with("AWS_") || inherited.starts_with("CURL_"))
      names.push_back(inherited.substr(0, inherited.find('=')));
  }
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"})
    names.emplace_back(name);
  for (const auto& name : names) unsetenv(name.c_str());
  setenv("NO_PROXY", "127.0.0.1", 1);
  setenv("HOME", home.c_str(), 1);
}

struct Drive {
  explicit Drive(const std::vector<std::string>& options) : server(arguments(options), "http://127.0.0.1:",
                                                                    std::chrono::seconds(600)) {}
  static std::vector<std::string> arguments(const std::vector<std::string>& options) {
    std::vector<std::string> all{(buildFolder() / "fake-drive").string()};
    all.insert(all.end(), options.begin(), options.end());
    return all;
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/s3"; }
  testsupport::ServerProcess server;
};

std::vector<std::string> hostCall(const testsupport::HostDomain& domain, const std::vector<std::string>& command) {
  std::vector<std::string> argv{(buildFolder() / "vabe-drive-host").string()};
  for (auto& argument : domain.arguments(command)) argv.push_back(argument);
  return argv;
}

// A signed GET. The endpoint wants the payload's hash (here an empty one's); curl signs the
// query as written, so the URL's query must be in sorted order.
std::vector<std::string> signedCurl(const std::string& curl, const std::string& url,
                                    const std::vector<std::string>& more = {}) {
  std::vector<std::string> argv{
      curl, "-sSf", "--aws-sigv4", "aws:amz:us-east-1:s3", "--user",
      credentials.accessKeyId + ":" + credentials.secretAccessKey, "-H",
      "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"};
  argv.insert(argv.end(), more.begin(), more.end());
  argv.push_back(url);
  return argv;
}

void WarmChanges(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto curl = program("curl");
  testsupport::TemporaryFolder folder;
  plainEnvironment(folder.path());
  Drive drive({"--seed", std::to_string(count)});
  testsupport::HostDomain domain(drive.endpoint(), credentials, folder.path());
  // The first calls list the bucket and take the anchor; later ones only ask the feed.
  if (runTimed(hostCall(domain, {"list", "/"})) < 0 || runTimed(hostCall(domain, {"changes"})) < 0) {
    state.SkipWithError("vabe-drive-host failed to prime");
    return;
  }
  // curl asks what the warm call asks: the feed after its head.
  std::string feed;
  if (curl) {
    const auto head = testsupport::runProgram(
        signedCurl(*curl, drive.endpoint() + "/docs?changes=&max=1&since=0"), "");
    const auto answer = nlohmann::json::parse(head.output, nullptr, false);
    if (head.exitCode != 0 || !answer.is_object() || !answer.contains("head")) {
      state.SkipWithError(("curl cannot read the feed: " + head.errors).c_str());
      return;
    }
    feed = drive.endpoint() + "/docs?changes=&max=1000&since=" +
           std::to_string(answer["head"].get<std::int64_t>());
  }
  double host = 0, request = 0;
  for (auto _ : state) {
    const double seconds = runTimed(hostCall(domain, {"changes"}));
    if (seconds < 0) {
      state.SkipWithError("vabe-drive-host changes failed");
      break;
    }
    host = best(host, seconds);
    state.SetIterationTime(seconds);
    if (curl) {
      const double other = runTimed(signedCurl(*curl, feed, {"-o", "/dev/null"}));
      if (other < 0) {
        state.SkipWithError("curl failed");
        break;
      }
      request = best(request, other);
    }
  }
  state.counters["objects"] = static_cast<double>(count);
  state.counters["host_s"] = host;
  if (curl) {
    state.counters["curl_s"] = request;
    state.counters["x_curl"] = host / request;
  }
}

// A file of `size` bytes, each MiB with bytes of its own.
fs::path largeFile(const testsupport::TemporaryFolder& folder, std::int64_t size) {
  const fs::path file = folder / "large.bin";
  std::ofstream out(file, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::int64_t written = 0; written < size; written += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(written / block.size() + i);
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(block.size(), size - written)));
  }
  return file;
}

void Get(benchmark::State& state) {
  const std::int64_t size = state.range(0) << 20;
  const auto curl = program("curl");
  const auto sync = program("sync");
  const auto rclone = program("rclone");
  testsupport::TemporaryFolder folder;
  plainEnvironment(folder.path());
  Drive drive({});
  testsupport::HostDomain domain(drive.endpoint(), credentials, folder.path());
  {
    const fs::path source = largeFile(folder, size);
    const auto put = testsupport::runProgram(hostCall(domain, {"put", source.string(), "large.bin"}), "");
    if (put.exitCode != 0) {
      state.SkipWithError(("vabe-drive-host put failed: " + put.output + put.errors).c_str());
      return;
    }
    fs::remove(source);
  }
  if (rclone) {
    folder.write("rclone.conf", "[fake]\ntype = s3\nprovider = Other\naccess_key_id = " + credentials.accessKeyId +
                                    "\nsecret_access_key = " + credentials.secretAccessKey +
                                    "\nendpoint = " + drive.endpoint() +
                                    "\nregion = us-east-1\nforce_path_style = true\n");
    setenv("RCLONE_CONFIG", (folder / "rclone.conf").c_str(), 1);
  }
  const fs::path local = folder / "fetched.bin";
  const std::string url = drive.endpoint() + "/docs/large.bin";
  double host = 0, toFile = 0, toNull = 0, copy = 0;
  const auto fail = [&](const std::string& what) { state.SkipWithError((what + " failed").c_str()); };
  for (auto _ : state) {
    fs::remove(local);
    const double seconds = runTimed(hostCall(domain, {"get", "large.bin", local.string()}));
    if (seconds < 0 || fs::file_size(local) != static_cast<std::uintmax_t>(size)) {
      fail("vabe-drive-host get");
      break;
    }
    host = best(host, seconds);
    state.SetIterationTime(seconds);
    if (curl && sync) {
      fs::remove(local);
      const double fetched = runTimed(signedCurl(*curl, url, {"-o", local.string()}));
      const double synced = runTimed({*sync, local.string()});
      if (fetched < 0 || synced < 0) {
        fail("curl into a file");
        break;
      }
      toFile = best(toFile, fetched + synced);
      const double discarded = runTimed(signedCurl(*curl, url, {"-o", "/dev/null"}));
      if (discarded < 0) {
        fail("curl into /dev/null");
        break;
      }
      toNull = best(toNull, discarded);
    }
    if (rclone) {
      fs::remove(local);
      const double copied = runTimed({*rclone, "copyto", "fake:docs/large.bin", local.string()});
      if (copied < 0) {
        fail("rclone copyto");
        break;
      }
      copy = best(copy, copied);
    }
  }
  fs::remove(local);
  state.counters["MiB"] = static_cast<double>(state.range(0));
  state.counters["host_s"] = host;
  if (toFile > 0) {
    state.counters["curl_fsync_s"] = toFile;
    state.counters["curl_null_s"] = toNull;
    state.counters["x_curl_fsync"] = host / toFile;
  }
  if (copy > 0) {
    state.counters["rclone_s"] = copy;
    state.counters["x_rclone"] = host / copy;
  }
}

}  // namespace

BENCHMARK(WarmChanges)->Arg(100'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Get)->ArgName("MiB")->Arg(1024)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
