// Priming a bucket of 100k objects (10 top-level folders, 100 folders two
// levels down) served by the fake Drive endpoint on 127.0.0.1, into a new
// state database, beside two floors measured in the same run: listing the same
// bucket with the client alone, and the store's full replacement of the same
// objects. `x_floors` is priming over the two floors added.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>

#include "VabeKit/sync/DriveSync.h"
#include "support/DriveSyncHarness.h"
#include "support/FakeDriveEndpoint.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using testsupport::DriveSyncHarness;
using testsupport::FakeDriveEndpoint;

namespace {

constexpr std::size_t objectCount = 100'000;

FakeDriveEndpoint& drive() {
  static FakeDriveEndpoint* endpoint = [] {
    testsupport::FakeDriveSettings settings;
    settings.requestLogLimit = 100;
    auto* made = new FakeDriveEndpoint(settings);
    testsupport::FakeGenerateOptions options;
    options.foldersPerLevel = 10;
    options.depth = 2;
    made->generateObjects(objectCount, options);
    return made;
  }();
  return *endpoint;
}

// What the engine lists: the top level by delimiter, then each folder in full.
std::vector<DriveObject> listWithClient(const DriveS3Client& client) {
  std::vector<DriveObject> objects;
  std::vector<std::string> folders;
  std::optional<std::string> token;
  do {
    auto page = client.list("", "/", token, 1000, {});
    objects.insert(objects.end(), page.objects.begin(), page.objects.end());
    folders.insert(folders.end(), page.folders.begin(), page.folders.end());
    token = page.nextToken;
  } while (token);
  for (const auto& folder : folders) {
    auto under = client.listAll(folder, {});
    objects.insert(objects.end(), std::make_move_iterator(under.begin()), std::make_move_iterator(under.end()));
  }
  return objects;
}

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double best(double current, double seconds) { return current == 0 || seconds < current ? seconds : current; }

// The two floors and the priming are measured in turn within each iteration,
// so a machine that gets busier or quieter during the run weighs on all three
// alike; each counter is the fastest of its runs.
void EnginePriming(benchmark::State& state) {
  auto client = DriveSyncHarness::clientFor(drive());
  double listingFloor = 0, replaceFloor = 0, priming = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto objects = listWithClient(client);
    listingFloor = best(listingFloor, secondsSince(start));
    if (objects.size() != objectCount) state.SkipWithError("the listing is incomplete");

    {
      testsupport::TemporaryFolder folder;
      auto store = DriveSyncState::make(folder / "state-docs.sqlite");
      start = Clock::now();
      auto touched = store->replaceAllWith(objects, store->stamp());
      replaceFloor = best(replaceFloor, secondsSince(start));
      benchmark::DoNotOptimize(touched);
    }

    testsupport::TemporaryFolder folder;
    auto store = DriveSyncState::make(folder / "state-docs.sqlite");
    auto engine = DriveSync::make(client, store, folder / "scratch", 1000, platform::now);
    start = Clock::now();
    auto touched = engine->prime({});
    double seconds = secondsSince(start);
    priming = best(priming, seconds);
    if (touched.ids.size() != objectCount + 110) state.SkipWithError("priming stored the wrong rows");
    state.SetIterationTime(seconds);
  }
  state.counters["objects"] = objectCount;
  state.counters["floor_listing_s"] = listingFloor;
  state.counters["floor_replace_s"] = replaceFloor;
  state.counters["priming_s"] = priming;
  state.counters["x_floors"] = priming / (listingFloor + replaceFloor);
}

}  // namespace

BENCHMARK(EnginePriming)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
