// A full replacement of 100k listed objects (1,110 folders, three levels deep),
// into an empty store and again into the full store, beside a floor measured
// in the same run: the same rows inserted into the same schema with one
// prepared statement in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveSyncState.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;

namespace {

constexpr int fanOut = 10;          // folders per level
constexpr int filesPerFolder = 100;  // in each of the 1,000 deepest folders

std::string twoDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

const std::vector<DriveObject>& listing() {
  static const std::vector<DriveObject> objects = [] {
    std::vector<DriveObject> out;
    out.reserve(fanOut * fanOut * fanOut * filesPerFolder);
    for (int a = 0; a < fanOut; ++a)
      for (int b = 0; b < fanOut; ++b)
        for (int c = 0; c < fanOut; ++c)
          for (int f = 0; f < filesPerFolder; ++f) {
            std::string path = "Projects " + twoDigits(a) + "/Area " + twoDigits(b) + "/Batch " + twoDigits(c) +
                               "/report-" + std::to_string(f) + ".pdf";
            out.push_back(DriveObject{.path = std::move(path),
                                      .etag = "9b2cf535f27731c974343645a3985328",
                                      .size = 1000 + f,
                                      .modified = platform::dateFromSeconds(1.7e9 + f),
                                      .mimeType = std::nullopt});
          }
    return out;
  }();
  return objects;
}

// The rows the store ends up with, computed ahead so the floor times the inserts alone.
struct FloorRow {
  std::string id, path, parent, name, key;
  bool folder;
  const DriveObject* object;
};

std::vector<FloorRow> floorRows() {
  std::vector<FloorRow> rows;
  std::unordered_set<std::string> folders;
  for (const DriveObject& object : listing()) {
    for (const std::string& folder : DriveItemMapper::ancestorsOf(object.path)) {
      if (!folders.insert(folder).second) continue;
      std::string name = DriveItemMapper::nameOf(folder);
      rows.push_back({DriveItemMapper::mintedIdentifierFor(folder), folder, DriveItemMapper::parentOf(folder), name,
                      DriveItemMapper::collisionKey(name), true, nullptr});
    }
    std::string name = DriveItemMapper::nameOf(object.path);
    rows.push_back({DriveItemMapper::mintedIdentifierFor(object.path), object.path,
                    DriveItemMapper::parentOf(object.path), name, DriveItemMapper::collisionKey(name), false, &object});
  }
  return rows;
}

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double floorSeconds = 0;

void report(benchmark::State& state, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["rows"] = static_cast<double>(listing().size());
  if (floorSeconds > 0) state.counters["x_floor"] = seconds / floorSeconds;
}

void check(int result, sqlite3* db) {
  if (result != SQLITE_OK && result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

void InsertFloor(benchmark::State& state) {
  const std::vector<FloorRow> rows = floorRows();
  double best = 0;
  for (auto _ : state) {
    testsupport::TemporaryFolder folder;
    auto file = folder / "state.sqlite";
    DriveSyncState::make(file);  // lays down the schema, then closes
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO items(id, path, parent, name, name_key, folder, etag, size, mime, modified, "
                             "local, stamp) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             -1, &insert, nullptr),
          db);
    auto start = Clock::now();
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    std::int64_t stamp = 0;
    auto bindText = [&](int index, const std::string& text) {
      sqlite3_bind_text64(insert, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    };
    for (const FloorRow& row : rows) {
      bindText(1, row.id);
      bindText(2, row.path);
      bindText(3, row.parent);
      bindText(4, row.name);
      bindText(5, row.key);
      sqlite3_bind_int64(insert, 6, row.folder ? 1 : 0);
      if (row.object) {
        bindText(7, row.object->etag);
        sqlite3_bind_int64(insert, 8, row.object->size);
        sqlite3_bind_double(insert, 10, platform::secondsSince1970(*row.object->modified));
      }
      sqlite3_bind_int64(insert, 11, 0);
      sqlite3_bind_int64(insert, 12, ++stamp);
      check(sqlite3_step(insert), db);
      sqlite3_reset(insert);
      sqlite3_clear_bindings(insert);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    double seconds = secondsSince(start);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    best = best == 0 ? seconds : std::min(best, seconds);
    report(state, seconds);
  }
  floorSeconds = best;
}

void ReplaceAllIntoEmptyStore(benchmark::State& state) {
  for (auto _ : state) {
    testsupport::TemporaryFolder folder;
    auto store = DriveSyncState::make(folder / "state.sqlite");
    auto start = Clock::now();
    auto touched = store->replaceAllWith(listing(), store->stamp());
    report(state, secondsSince(start));
    benchmark::DoNotOptimize(touched);
  }
}

void ReplaceAllIntoFullStore(benchmark::State& state) {
  testsupport::TemporaryFolder folder;
  auto store = DriveSyncState::make(folder / "state.sqlite");
  store->replaceAllWith(listing(), 0);
  for (auto _ : state) {
    auto start = Clock::now();
    auto touched = store->replaceAllWith(listing(), store->stamp());
    report(state, secondsSince(start));
    benchmark::DoNotOptimize(touched);
  }
}

}  // namespace

BENCHMARK(InsertFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReplaceAllIntoEmptyStore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReplaceAllIntoFullStore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
