#include "VabeDrive/FileProviderExtension.h"

#include <gtest/gtest.h>

#include <future>

#include "ExtensionTesting.h"
#include "VabeKit/model/DriveSyncState.h"
#include "support/FakeDriveEndpoint.h"

// Content fetches end to end, over the fake Drive endpoint.

using namespace VabeDrive;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

struct Fetched {
  std::optional<std::filesystem::path> url;
  platform::FileProviderReplicatedExtension::Item item;
  std::exception_ptr error;
  int calls = 0;
};

class ContentFetch : public ::testing::Test {
 protected:
  // Lists the bucket into the store and gives the stored id of `path`.
  std::string stored(const std::string& path) {
    auto engine = domain.extension->engine();
    engine->workingSetAfter(std::nullopt, 500, {});
    return engine->state()->itemWithPath(path)->id;
  }

  std::pair<std::shared_ptr<platform::Progress>, std::future<Fetched>> fetch(const std::string& id) {
    auto outcome = std::make_shared<std::promise<Fetched>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto progress = domain.extension->fetchContentsFor(id, std::nullopt, {}, [outcome, calls](auto url, auto item,
                                                                                              auto error) {
      if (++*calls == 1) outcome->set_value(Fetched{url, item, error, 1});
    });
    return {progress, outcome->get_future()};
  }

  FakeDriveEndpoint drive;
  ExtensionDomain domain{{.endpoint = drive.endpoint(), .credentials = drive.credentials()}};
};

TEST_F(ContentFetch, DownloadsIntoTheScratchFolderAndCompletesTheProgress) {
  drive.putObject("docs/report.txt", "twelve bytes");
  const auto id = stored("docs/report.txt");
  auto [progress, outcome] = fetch(id);
  EXPECT_EQ(progress->totalUnitCount(), 12);
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  auto fetched = outcome.get();
  ASSERT_FALSE(fetched.error);
  ASSERT_TRUE(fetched.url);
  EXPECT_EQ(fetched.url->parent_path(), domain.folder.path() / "manager-tmp");
  EXPECT_EQ(TemporaryFolder::read(*fetched.url), "twelve bytes");
  EXPECT_EQ(fetched.item->itemIdentifier(), id);
  EXPECT_EQ(fetched.item->documentSize(), 12);
  EXPECT_TRUE(domain.extension->waitForTasks(30s));
  EXPECT_EQ(progress->completedUnitCount(), 12);
}

TEST_F(ContentFetch, AnEmptyFileShowsATotalOfOne) {
  drive.putObject("empty.txt", "");
  auto [progress, outcome] = fetch(stored("empty.txt"));
  EXPECT_EQ(progress->totalUnitCount(), 1);
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(outcome.get().error);
}

TEST_F(ContentFetch, AnUnknownItemFailsWithNoSuchItemAndATotalOfOne) {
  auto [progress, outcome] = fetch("file:never-stored");
  EXPECT_EQ(progress->totalUnitCount(), 1);
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  auto fetched = outcome.get();
  EXPECT_EQ(fileProviderCode(fetched.error), -1005);
  EXPECT_FALSE(fetched.url);
  EXPECT_EQ(fetched.item, nullptr);
}

TEST_F(ContentFetch, CancellingTheProgressEndsTheDownloadAsUserCancelled) {
  drive.putObject("big.bin", std::string(4096, 'x'));
  const auto id = stored("big.bin");
  auto hold = std::make_shared<FakeDriveHold>();
  drive.addFault(FakeDriveFault::holdAt(hold).on("GET", "/docs/big.bin"));
  auto [progress, outcome] = fetch(id);
  ASSERT_TRUE(hold->waitForArrivals(1));
  progress->cancel();
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  auto fetched = outcome.get();
  hold->release();
  try {
    std::rethrow_exception(fetched.error);
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.domain(), platform::ErrorDomain::cocoa);
    EXPECT_EQ(error.code(), platform::userCancelledCode);
  } catch (...) {
    ADD_FAILURE() << "not the user-cancelled error";
  }
  EXPECT_FALSE(fetched.url);
}

TEST_F(ContentFetch, AFetchRunningAcrossInvalidateFinishesWithItsOwnEngine) {
  drive.putObject("a.txt", "abc");
  const auto id = stored("a.txt");
  auto before = domain.extension->engine();
  auto hold = std::make_shared<FakeDriveHold>();
  drive.addFault(FakeDriveFault::holdAt(hold).on("GET", "/docs/a.txt"));
  auto [progress, outcome] = fetch(id);
  ASSERT_TRUE(hold->waitForArrivals(1));
  domain.extension->invalidate();
  hold->release();
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  auto fetched = outcome.get();
  EXPECT_FALSE(fetched.error);
  EXPECT_EQ(TemporaryFolder::read(*fetched.url), "abc");
  EXPECT_NE(domain.extension->engine(), before);
}

TEST_F(ContentFetch, AnInvalidatedEngineAndItsSuccessorDoNotFailEachOther) {
  // Each engine has its own connection to the one state database; the writes of
  // the old engine's last tasks and the new engine's first ones must take turns.
  for (int i = 0; i < 40; ++i) drive.putObject("f/" + std::to_string(i) + ".txt", "x");
  auto before = domain.extension->engine();
  before->prime({});
  domain.extension->invalidate();
  auto after = domain.extension->engine();
  ASSERT_NE(after, before);

  auto relistAndFetch = [](std::shared_ptr<VabeKit::DriveSync> engine) {
    return std::async(std::launch::async, [engine] {
      for (int round = 0; round < 5; ++round) {
        engine->prime({});
        const auto item = engine->state()->itemWithPath("f/" + std::to_string(round) + ".txt");
        if (!item) throw std::runtime_error("no row after a listing");
        engine->fetch(item->id, {});
      }
    });
  };
  auto old = relistAndFetch(before);
  auto successor = relistAndFetch(after);
  ASSERT_EQ(old.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(successor.wait_for(60s), std::future_status::ready);
  EXPECT_NO_THROW(old.get());
  EXPECT_NO_THROW(successor.get());
}

}  // namespace
