// Object store client throughput over the libcurl transport against the fake
// Drive endpoint on 127.0.0.1: a 512 MiB multipart upload and its download,
// and a listing of 100,000 keys.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/client/URLSessionDriveTransport.h"
#include "support/FakeDriveEndpoint.h"
#include "support/TemporaryFolder.h"

namespace {

using namespace VabeKit;
namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kTransferBytes = 512 * kMiB;
// The 512 MiB file divides into eight whole parts of this size, with no short one at the end.
constexpr std::int64_t kPartSize = 64 * kMiB;  // what the extension uses
constexpr std::size_t kListedKeys = 100'000;

// Address, credentials and bucket all come from the running fake, so it must be up before the
// client is built. The URL is dereferenced unchecked, which relies on the fake giving one that
// parses.
DriveS3Client clientOf(const testsupport::FakeDriveEndpoint& drive) {
  return DriveS3Client(DriveS3Config(*platform::URL::make(drive.endpoint()), drive.credentials(), drive.bucket(),
                                     "auto"),
                       std::make_shared<URLSessionDriveTransport>(), std::make_shared<DriveChangesJSON>(), kPartSize);
}

// A file of the given size, written once in 1 MiB blocks of varying bytes.
fs::path largeFile(const testsupport::TemporaryFolder& folder, std::int64_t size) {
  const fs::path file = folder / "large.bin";
  std::ofstream out(file, std::ios::binary);
  std::string block(kMiB, '\0');
  for (std::int64_t written = 0; written < size; written += kMiB) {
    // Changing one byte in 4096 keeps the filling cheap while neighbouring blocks still differ.
    // The offset is a multiple of 256 and so vanishes in the cast: block 3 has the value 3 at each
    // touched place, and block 256 repeats block 0.
    for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(written / kMiB + i);
    // The minimum trims the last write when the size is not a whole number of MiB: 2.5 MiB goes
    // out as 1, 1 and 0.5.
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(kMiB, size - written)));
  }
  return file;
}

testsupport::FakeDriveSettings quietSettings() {
  testsupport::FakeDriveSettings settings;
  settings.requestLogLimit = 16;  // the log keeps bodies of small requests only; keep it short anyway
  return settings;
}

void BM_MultipartUpload512MiB(benchmark::State& state) {
  testsupport::TemporaryFolder folder;
  testsupport::FakeDriveEndpoint drive(quietSettings());
  const auto client = clientOf(drive);
  const fs::path file = largeFile(folder, kTransferBytes);
  for (auto _ : state) {
    // Both iterations write the same key, so the second upload meets the object the first one
    // left. It carries no write condition that would depend on that.
    benchmark::DoNotOptimize(
        client.put("bench/large.bin", file, "application/octet-stream", DriveWriteCondition::none(), {}, {}));
  }
  // The counter takes the total MiB moved and the library divides it by the elapsed time: two
  // iterations give 1024 MiB, which over 4 s reads as 256 MiB/s.
  state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(kTransferBytes * state.iterations()) / kMiB,
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MultipartUpload512MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Download512MiB(benchmark::State& state) {
  testsupport::TemporaryFolder folder;
  testsupport::FakeDriveEndpoint drive(quietSettings());
  const auto client = clientOf(drive);
  // The object is uploaded ahead of the loop, so neither writing the file nor sending it counts
  // towards the download time.
  client.put("bench/large.bin", largeFile(folder, kTransferBytes), "application/octet-stream",
             DriveWriteCondition::none(), {}, {});
  const fs::path destination = folder / "fetched.bin";
  for (auto _ : state) benchmark::DoNotOptimize(client.get("bench/large.bin", destination, {}));
  state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(kTransferBytes * state.iterations()) / kMiB,
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Download512MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ListAll100kKeys(benchmark::State& state) {
  testsupport::FakeDriveEndpoint drive(quietSettings());
  testsupport::FakeGenerateOptions spread;
  // This has to match the prefix listed below, or the count check at the end fails.
  spread.prefix = "seed/";
  spread.foldersPerLevel = 20;
  drive.generateObjects(kListedKeys, spread);
  const auto client = clientOf(drive);
  std::size_t listed = 0;
  for (auto _ : state) {
    const auto objects = client.listAll("seed/", {});
    listed += objects.size();
    benchmark::DoNotOptimize(objects.data());
  }
  // The count runs over all iterations, so it is held against the product: three full listings
  // make 300,000 keys.
  if (listed != kListedKeys * state.iterations()) state.SkipWithError("the listing missed keys");
  state.counters["keys/s"] = benchmark::Counter(static_cast<double>(listed), benchmark::Counter::kIsRate);
}
// The fixed iteration count stops the library from repeating the benchmark to find one, which
// would seed the bucket again each time.
BENCHMARK(BM_ListAll100kKeys)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
