#include "VabeDrive/FileProviderExtension.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "ExtensionTesting.h"
#include "VabeDrive/DriveErrors.h"
#include "VabeKit/sync/DriveSyncError.h"
#include "VabeKit/model/DriveSyncState.h"
#include "platform/system/Logger.h"

using namespace VabeDrive;
using namespace testsupport;
using VabeKit::DriveSyncError;

namespace {

TEST(EngineCache, BuildFailuresAreReportedAndRetriedOnTheNextCall) {
  struct Case {
    std::string name;
    ExtensionSetup setup;
    std::function<void(ExtensionDomain&)> prepare;
    int code;  // after mapping; 0: not a File Provider error
  };
  const Case cases[] = {
      {"no slash", {.identifier = "org_1"}, {}, -1000},
      {"no organization", {.identifier = "/docs"}, {}, -1000},
      {"no bucket", {.identifier = "org_1/"}, {}, -1000},
      {"no domain.json", {.writeConfig = false}, {}, -1000},
      {"no credential.json", {.writeCredential = false}, {}, -1000},
      {"empty endpoint", {.endpoint = ""}, {}, -1000},
      {"endpoint without scheme", {.endpoint = "127.0.0.1:9000"}, {}, -1000},
      {"endpoint without host", {.endpoint = "file:///tmp/drive"}, {}, -1000},
      {"domain.json not JSON", {}, [](ExtensionDomain& d) { d.writeInOrgFolder("domain.json", "{not json"); }, 0},
      {"credential.json not an object", {}, [](ExtensionDomain& d) { d.writeInOrgFolder("credential.json", "[]"); },
       0},
      {"state database cannot open", {},
       [](ExtensionDomain& d) { std::filesystem::create_directories(d.files->state(testBucket)); }, -2005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExtensionDomain domain(c.setup);
    if (c.prepare) c.prepare(domain);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto error = failureOf([&] { domain.extension->engine(); });
      ASSERT_TRUE(error);
      EXPECT_EQ(fileProviderCode(DriveErrors::system(error)), c.code);
    }
  }
}

TEST(EngineCache, NoContainerIsProviderNotFoundWithoutADescription) {
  ExtensionDomain domain;
  platform::AppGroupContainers::useNone();
  auto error = failureOf([&] { domain.extension->engine(); });
  EXPECT_EQ(fileProviderCode(error), -2001);
  try {
    std::rethrow_exception(error);
  } catch (const platform::PlatformError& platformError) {
    EXPECT_EQ(platformError.userInfoDescription(), std::nullopt);
  }
}

TEST(EngineCache, AnUndecodableDomainFileReachesTheSystemAsItsOwnError) {
  ExtensionDomain domain;
  domain.writeInOrgFolder("domain.json", "[1, 2]");
  auto error = DriveErrors::system(failureOf([&] { domain.extension->engine(); }));
  EXPECT_THROW(std::rethrow_exception(error), VabeKit::DriveDomainDataError);
}

TEST(EngineCache, AnotherOrgIdInDomainJsonChangesNothing) {
  ExtensionDomain domain;
  VabeKit::DriveDomainConfig{domain.setup.endpoint, "some-other-org", "key-id", "user_9"}.saveTo(
      domain.files->config());
  EXPECT_NE(domain.extension->engine(), nullptr);
}

TEST(EngineCache, TheEngineIsBuiltOnceAndDroppedByInvalidateOrARejectedKey) {
  ExtensionDomain domain;
  auto& extension = *domain.extension;
  auto first = extension.engine();
  EXPECT_EQ(extension.engine(), first);
  EXPECT_EQ(first->scratch(), domain.folder.path() / "manager-tmp");

  extension.forgetAfter(std::make_exception_ptr(
      platform::PlatformError::fileProvider(platform::FileProviderErrorCode::notAuthenticated)));
  extension.forgetAfter(std::make_exception_ptr(DriveSyncError::failed("InvalidAccessKeyId")));
  EXPECT_EQ(extension.engine(), first);

  extension.forgetAfter(std::make_exception_ptr(DriveSyncError::notAuthenticated("The key was revoked.")));
  auto second = extension.engine();
  EXPECT_NE(second, first);

  extension.invalidate();
  EXPECT_NE(extension.engine(), second);
  // A dropped engine still works for whoever holds it.
  EXPECT_EQ(first->state()->meta("primed"), std::nullopt);
}

TEST(EngineCache, ConcurrentFirstRequestsShareOneEngine) {
  ExtensionDomain domain;
  constexpr int callers = 10;
  std::latch go(callers);
  std::vector<std::shared_ptr<VabeKit::DriveSync>> engines(callers);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      engines[i] = domain.extension->engine();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& engine : engines) EXPECT_EQ(engine, engines[0]);
}

TEST(EngineCache, WithoutAManagerTheScratchIsAPrivateFolderInTheTemporaryDirectoryAndNothingIsSignalled) {
  namespace fs = std::filesystem;
  fs::path scratch;
  {
    ExtensionDomain domain({.installManager = false});
    EXPECT_EQ(domain.extension->manager(), nullptr);
    auto engine = domain.extension->engine();
    scratch = engine->scratch();
    EXPECT_EQ(scratch.parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(scratch.filename().string().starts_with("vabe-drive-"));
    EXPECT_EQ(fs::status(scratch).permissions() & fs::perms::all, fs::perms::owner_all);
    // A rebuilt engine keeps the same folder.
    domain.extension->invalidate();
    EXPECT_EQ(domain.extension->engine()->scratch(), scratch);
    engine->state()->markPending({{"file:a"}});
    domain.extension->signalIfPending(engine);  // nothing to signal through, and no failure
  }
  EXPECT_FALSE(fs::exists(scratch));  // left empty, so it went with the extension
}

TEST(EngineCache, TheWorkingSetIsSignalledOnlyWhenIdsArePending) {
  ExtensionDomain domain;
  auto engine = domain.extension->engine();
  domain.extension->signalIfPending(engine);
  EXPECT_TRUE(domain.manager->signals().empty());
  engine->state()->markPending({{"file:a"}});
  domain.extension->signalIfPending(engine);
  EXPECT_EQ(domain.manager->signals(), std::vector<std::string>{platform::FileProviderContainer::workingSet});
}

TEST(EngineCache, AFailedSignalWritesOneErrorLineAndChangesNothingElse) {
  ExtensionDomain domain({}, [](const auto&, auto completion) {
    completion(std::make_exception_ptr(platform::PlatformError::fileProvider(
        platform::FileProviderErrorCode::providerNotFound, "the domain is gone")));
  });
  std::vector<platform::LogRecord> records;
  platform::Logger::setSink([&](const platform::LogRecord& record) { records.push_back(record); });
  auto engine = domain.extension->engine();
  engine->state()->markPending({{"file:a"}});
  domain.extension->signalIfPending(engine);
  platform::Logger::setSink({});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (platform::LogRecord{"io.quillmere.vabe.drive", "extension", platform::LogLevel::error,
                                             "signal failed: the domain is gone"}));
  EXPECT_EQ(domain.extension->engine(), engine);
}

TEST(ItemLookup, AnswersStoredItemsTheRootAndNoSuchItemBeforeItReturns) {
  ExtensionDomain domain;
  auto state = domain.extension->engine()->state();
  state->upsertFile(VabeKit::DriveObject{.path = "notes/a.txt", .etag = "e1", .size = 5});
  const std::string id = state->itemWithPath("notes/a.txt")->id;

  struct Case {
    std::string identifier;
    std::optional<std::string> filename;  // none: no item is expected
    int code;
  };
  const Case cases[] = {
      {platform::FileProviderContainer::root, "Quillmere", 0},
      {id, "a.txt", 0},
      {"file:missing", std::nullopt, -1005},
  };
  for (const auto& c : cases) {
    int calls = 0;
    platform::FileProviderReplicatedExtension::Item item;
    std::exception_ptr error;
    auto progress = domain.extension->itemFor(c.identifier, {}, [&](auto i, auto e) {
      ++calls;
      item = i;
      error = e;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(progress->totalUnitCount(), 1);
    EXPECT_EQ(progress->completedUnitCount(), 1);
    EXPECT_EQ(item ? std::optional(item->filename()) : std::nullopt, c.filename);
    EXPECT_EQ(fileProviderCode(error), c.code);
    if (item) {
      EXPECT_EQ(item->itemIdentifier(), c.identifier);
    }
  }
}

TEST(ItemLookup, AnEngineThatCannotBeBuiltIsReportedThroughTheCompletion) {
  ExtensionDomain domain({.writeCredential = false});
  std::exception_ptr error;
  domain.extension->itemFor(platform::FileProviderContainer::root, {}, [&](auto, auto e) { error = e; });
  EXPECT_EQ(fileProviderCode(error), -1000);
}

}  // namespace
