// Folders listed at once on several threads, handed over in listing order,
// over the fake Drive endpoint on 127.0.0.1 with small pages.
#include "VabeKit/sync/DriveSyncListingRelay.h"

#include <gtest/gtest.h>

#include "VabeKit/client/DriveS3Error.h"
#include "platform/tasks/Task.h"
#include "support/DriveSyncHarness.h"

using namespace VabeKit;
using namespace testsupport;

namespace {

using Strings = std::vector<std::string>;
using Limits = DriveSyncListingRelay::Limits;

class ListingRelay : public ::testing::Test {
 protected:
  ListingRelay() : drive(smallPages()), client(DriveSyncHarness::clientFor(drive)) {
    // Folders of one to five objects: pages of two make runs of one to three pages each.
    for (int f = 0; f < 7; ++f)
      for (int i = 0; i <= f % 5; ++i) drive.putObject("f" + std::to_string(f) + "/o" + std::to_string(i), "x");
    for (int f = 0; f < 7; ++f) folders.push_back("f" + std::to_string(f) + "/");
  }

  static FakeDriveSettings smallPages() {
    FakeDriveSettings settings;
    settings.maxKeysCap = 2;
    return settings;
  }

  // Every path in listing order, one folder after the other.
  Strings inOrder() const {
    Strings paths;
    for (const auto& folder : folders)
      for (const auto& object : client.listAll(folder, {})) paths.push_back(object.path);
    return paths;
  }

  FakeDriveEndpoint drive;
  DriveS3Client client;
  Strings folders;
};

TEST_F(ListingRelay, HandsPagesOverInListingOrderWhateverTheLimits) {
  const Strings expected = inOrder();
  ASSERT_EQ(expected.size(), 1u + 2 + 3 + 4 + 5 + 1 + 2);
  for (const Limits limits : {Limits{1, 1, 1}, Limits{3, 2, 1}, Limits{8, 8, 4}, Limits{2, 8, 1}}) {
    SCOPED_TRACE(testing::Message() << limits.fetchers << " fetchers, window " << limits.window << ", "
                                    << limits.pagesAhead << " pages ahead");
    Strings paths;
    std::size_t pages = 0;
    DriveSyncListingRelay::relay(
        client, folders,
        [&](std::vector<DriveObject>& page) {
          ++pages;
          for (const auto& object : page) paths.push_back(object.path);
        },
        {}, limits);
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(pages, 1u + 1 + 2 + 2 + 3 + 1 + 1);
  }
}

TEST_F(ListingRelay, AFolderThatFailsEndsTheListingAfterThePagesBeforeIt) {
  // One fetcher asks in listing order: the third folder's first page is refused, and all after it.
  drive.addFault(FakeDriveFault::error(403, "AccessDenied", "no").on("GET", "/docs", "prefix").after(2).repeat(0));
  Strings paths;
  try {
    DriveSyncListingRelay::relay(
        client, folders, [&](std::vector<DriveObject>& page) {
          for (const auto& object : page) paths.push_back(object.path);
        },
        {}, {1, 8, 1});
    ADD_FAILURE() << "no failure";
  } catch (const DriveS3Error& error) {
    EXPECT_EQ(error.kind(), DriveS3Error::Kind::accessDenied);
  }
  EXPECT_EQ(paths, (Strings{"f0/o0", "f1/o0", "f1/o1"}));
}

TEST_F(ListingRelay, AFailureOfTheCallerOrACancellationStopsTheFetchers) {
  struct Refused {};
  EXPECT_THROW(DriveSyncListingRelay::relay(
                   client, folders, [](std::vector<DriveObject>&) { throw Refused{}; }, {}, {4, 2, 1}),
               Refused);

  std::stop_source stop;
  std::size_t pages = 0;
  EXPECT_THROW(DriveSyncListingRelay::relay(
                   client, folders,
                   [&](std::vector<DriveObject>&) {
                     ++pages;
                     stop.request_stop();
                   },
                   stop.get_token(), {4, 2, 1}),
               platform::CancellationError);
  EXPECT_EQ(pages, 1u);
}

}  // namespace
