/*
 * Joins a fake Drive endpoint, a state database and a settable clock into a working sync engine.
 * Engines made by one harness share the database and the scratch folder, so a second one finds
 * what the first stored.
 */
#include "support/DriveSyncHarness.h"

#include <stdexcept>

#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/URLSessionDriveTransport.h"

namespace testsupport {

// Members initialize in declaration order: `folder` must stay ahead of `state`, whose database
// lies in it.
DriveSyncHarness::DriveSyncHarness(FakeDriveSettings settings)
    : drive(std::move(settings)), state(VabeKit::DriveSyncState::make(folder / "state-docs.sqlite")) {
  engine = makeEngine();
}

VabeKit::DriveS3Client DriveSyncHarness::clientFor(const FakeDriveEndpoint& drive) {
  auto endpoint = platform::URL::make(drive.endpoint());
  if (!endpoint) throw std::runtime_error("the fake endpoint has no URL");
  return VabeKit::DriveS3Client(VabeKit::DriveS3Config(*endpoint, drive.credentials(), drive.bucket(), "auto"),
                                std::make_shared<VabeKit::URLSessionDriveTransport>(),
                                std::make_shared<VabeKit::DriveChangesJSON>(), 64 * 1024 * 1024);
}

std::shared_ptr<VabeKit::DriveSync> DriveSyncHarness::makeEngine() {
  // The clock reads `now_` through `this` at each call, so setNow reaches engines already running,
  // and none may use its clock after the harness is gone.
  return VabeKit::DriveSync::make(makeClient(), state, folder / "scratch", 1000,
                                  [this] { return platform::dateFromSeconds(now_.load()); });
}

std::size_t DriveSyncHarness::count(std::string method, std::string path, std::string queryParameter) const {
  return drive.countRequests({std::move(method), std::move(path), std::move(queryParameter)});
}

}  // namespace testsupport
