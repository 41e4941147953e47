#pragma once
// An engine over the fake Drive endpoint on 127.0.0.1, with a real state
// database in a temporary folder and a clock the test sets.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/sync/DriveSync.h"
#include "VabeKit/model/DriveSyncState.h"
#include "support/FakeDriveEndpoint.h"
#include "support/TemporaryFolder.h"

namespace testsupport {

// The engine error an operation fails with; a test failure when it does not fail.
inline VabeKit::DriveSyncError failureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const VabeKit::DriveSyncError& error) {
    return error;
  }
  ADD_FAILURE() << "no failure";
  return VabeKit::DriveSyncError::failed("no failure");
}

// Object options naming only a content type.
inline FakeObjectOptions typed(std::string contentType) {
  FakeObjectOptions options;
  options.contentType = std::move(contentType);
  return options;
}

class DriveSyncHarness {
 public:
  explicit DriveSyncHarness(FakeDriveSettings settings = {});

  // A client of the fake's default bucket over the libcurl transport.
  static VabeKit::DriveS3Client clientFor(const FakeDriveEndpoint& drive);
  VabeKit::DriveS3Client makeClient() const { return clientFor(drive); }
  // A new engine over the same store and client, as after a restart.
  std::shared_ptr<VabeKit::DriveSync> makeEngine();

  // The engine's clock, in seconds since 1970.
  void setNow(double seconds) { now_ = seconds; }
  double now() const { return now_; }

  // How many requests the fake saw that match.
  std::size_t count(std::string method, std::string path = "", std::string queryParameter = "") const;

  TemporaryFolder folder;
  FakeDriveEndpoint drive;
  std::shared_ptr<VabeKit::DriveSyncState> state;
  std::shared_ptr<VabeKit::DriveSync> engine;

 private:
  std::atomic<double> now_{1741338300};
};

}  // namespace testsupport
