// Hashing a large file with DriveSHA256 beside the openssl command line on the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "VabeKit/model/DriveDigest.h"
#include "support/TemporaryFolder.h"

// Hashes one 256 MiB file two ways, in this process and in a spawned openssl child, and reports
// both as bytes per second. Whichever benchmark runs first creates the file, before its timed loop
// begins, and the other reuses it. The openssl figure also carries the cost of starting and
// reaping a process in each iteration.
extern char** environ;

namespace {

constexpr std::size_t kFileBytes = 256u << 20;

// Made once per run and removed when the program ends.
const std::filesystem::path& largeFile() {
  static testsupport::TemporaryFolder folder;
  // The folder is initialised first because this initialiser writes into it. The stream closes as
  // the lambda returns, so the data is flushed before a caller reads the path.
  static const std::filesystem::path file = [] {
    auto path = folder / "large.bin";
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    // A xorshift state must not be zero, or every byte would be zero. It carries over between
    // blocks, so they don't repeat one another.
    std::uint32_t x = 2463534242u;
    for (std::size_t written = 0; written < kFileBytes; written += block.size()) {
      for (char& c : block) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!out) throw std::runtime_error("cannot write the benchmark file");
    return path;
  }();
  return file;
}

void HashFileAt(benchmark::State& state) {
  const auto& file = largeFile();
  for (auto _ : state) benchmark::DoNotOptimize(VabeKit::DriveSHA256::hashFileAt(file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void OpensslDgst(benchmark::State& state) {
  const std::string file = largeFile().string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The argument array points into `file`, which therefore has to outlive the loop.
  char* argv[] = {const_cast<char*>("openssl"), const_cast<char*>("dgst"), const_cast<char*>("-sha256"),
                  const_cast<char*>(file.c_str()), nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("openssl could not be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that could not execute openssl may show up only here, as a nonzero exit.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("openssl failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

}  // namespace

// Real time: the child's work does not show in this process's CPU time.
BENCHMARK(HashFileAt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
