#pragma once
// The engine over the fake Drive endpoint on 127.0.0.1 with a real state
// database in a temporary folder: what the write tests share.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/sync/DriveSync.h"
#include "VabeKit/model/DriveSyncState.h"
#include "VabeKit/client/URLSessionDriveTransport.h"
#include "support/FakeDriveEndpoint.h"
#include "support/TemporaryFolder.h"

namespace VabeKit {
// Readable failures in test output.
inline void PrintTo(const DriveSyncError& error, std::ostream* out) {
  *out << "DriveSyncError(" << int(error.kind()) << ", \"" << error.description() << "\")";
}
}  // namespace VabeKit

namespace VabeKit::writetest {

using testsupport::FakeDriveEndpoint;
using testsupport::FakeDriveFault;
using testsupport::FakeDriveRequest;
using testsupport::FakeDriveRequestMatch;
using testsupport::FakeDriveSettings;
using testsupport::TemporaryFolder;
using namespace std::chrono_literals;

// Small parts, so a multipart upload stays test-sized.
inline constexpr std::int64_t kPartSize = 64 * 1024;

// Runs `call` and gives the engine error it failed with, or nothing.
template <class F>
std::optional<DriveSyncError> failureOf(F&& call) {
  try {
    call();
  } catch (const DriveSyncError& error) {
    return error;
  }
  return std::nullopt;
}

class WriteFixture : public ::testing::Test {
 protected:
  explicit WriteFixture(FakeDriveSettings settings = {}) : drive(std::move(settings)) {}

  void SetUp() override { engine = makeEngine(); }

  // A new engine over the same database: what an extension restart builds.
  std::shared_ptr<DriveSync> makeEngine(std::int64_t folderMoveLimit = 1000) {
    if (!state) state = DriveSyncState::make(folder / "state.sqlite");
    platform::URLSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = noDataTimeout;
    auto transport =
        std::make_shared<URLSessionDriveTransport>(std::make_shared<platform::URLSession>(configuration));
    DriveS3Client client(
        DriveS3Config(*platform::URL::make(through.value_or(drive.endpoint())), drive.credentials(), drive.bucket(),
                      "auto"),
        transport, std::make_shared<DriveChangesJSON>(), kPartSize);
    return DriveSync::make(std::move(client), state, folder / "scratch", folderMoveLimit, platform::now);
  }

  // Lists the bucket into the store, as the first working-set page does.
  void prime() { engine->prime({}); }

  std::filesystem::path localFile(const std::string& contents) {
    return folder.write("local-" + std::to_string(++files_), contents);
  }

  DriveItem row(const std::string& path) {
    auto item = state->itemWithPath(path);
    EXPECT_TRUE(item) << "no row at " << path;
    return item ? *item : DriveItem{};
  }
  std::string idOf(const std::string& path) { return row(path).id; }

  // Every stored row's path, in path order.
  std::vector<std::string> storedPaths() {
    std::vector<std::string> paths;
    for (const DriveItem& item : state->allItemsAfter(std::nullopt, 1'000'000)) paths.push_back(item.path);
    return paths;
  }
  std::vector<std::string> storedFiles() {
    std::vector<std::string> paths;
    for (const DriveItem& item : state->filesUnder("")) paths.push_back(item.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // The bucket's shown file keys, in key order.
  std::vector<std::string> bucketFiles() {
    std::vector<std::string> keys;
    for (const std::string& key : drive.keys())
      if (DriveItemMapper::isShown(key) && !DriveItemMapper::isFolderPath(key)) keys.push_back(key);
    return keys;
  }
  std::string contentAt(const std::string& key) {
    auto object = drive.object(key);
    return object ? object->content : "<none>";
  }

  std::set<std::string> pendingIds() {
    auto taken = state->takePending();
    state->markPending(taken);
    return {taken.ids.begin(), taken.ids.end()};
  }

  // Requests that match; without a path, the engine's probes of what the
  // store honours (under "tmp/") are left out: they are not the tests' subject.
  std::size_t count(const std::string& method, const std::string& path = "", const std::string& query = "") {
    return matching(method, path, query).size();
  }
  std::vector<FakeDriveRequest> requests(const std::string& method, const std::string& path = "") {
    return matching(method, path, "");
  }
  std::vector<FakeDriveRequest> matching(const std::string& method, const std::string& path,
                                         const std::string& query) {
    auto found = drive.requests(FakeDriveRequestMatch{method, path, query});
    if (path.empty())
      std::erase_if(found, [](const FakeDriveRequest& r) { return r.key.starts_with("tmp/.quillmere-probe-"); });
    return found;
  }
  // Copies sent to the endpoint, in order.
  std::vector<FakeDriveRequest> copies() {
    std::vector<FakeDriveRequest> out;
    for (auto& request : requests("PUT"))
      if (!request.header("x-amz-copy-source").empty()) out.push_back(request);
    return out;
  }

  FakeDriveEndpoint drive;
  // The endpoint the engine talks to, when not the fake's own: a proxy in front of it.
  std::optional<std::string> through;
  // The session's longest wait for data; the client's own per request applies when that is shorter.
  std::chrono::milliseconds noDataTimeout = 10s;
  TemporaryFolder folder;
  std::shared_ptr<DriveSyncState> state;
  std::shared_ptr<DriveSync> engine;

 private:
  int files_ = 0;
};

}  // namespace VabeKit::writetest
