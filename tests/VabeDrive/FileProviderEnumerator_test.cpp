#include "VabeDrive/FileProviderEnumerator.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "ExtensionTesting.h"
#include "VabeKit/sync/DriveSyncAnchor.h"
#include "VabeKit/model/DriveSyncState.h"
#include "support/RecordingObservers.h"

// Enumerations over a store the engine has listed before: folder pages and
// later working-set pages then read the store alone, without the network.

using namespace VabeDrive;
using namespace testsupport;
using platform::FileProviderPage;

namespace {

FileProviderPage bytes(std::string_view text) { return FileProviderPage(text.begin(), text.end()); }

std::string numbered(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "f%03d.txt", n);
  return name;
}

class Enumerators : public ::testing::Test {
 protected:
  // A listed bucket with `count` files in the folder "big/" and one top-level file.
  void prime(int count) {
    auto state = domain.extension->engine()->state();
    std::vector<VabeKit::DriveObject> objects;
    for (int i = 0; i < count; ++i) objects.push_back({.path = "big/" + numbered(i), .etag = "e", .size = 1});
    objects.push_back({.path = "top.txt", .etag = "t", .size = 2});
    state->replaceAllWith(objects, state->stamp());
    state->setMeta("primed", "1");
    bigFolder = state->itemWithPath("big/")->id;
  }

  ObservedEnumeration list(platform::FileProviderItemIdentifier container, FileProviderPage page,
                           std::optional<std::int64_t> suggested = std::nullopt) {
    auto enumerator = domain.extension->enumeratorFor(container, {});
    auto observer = std::make_shared<RecordingEnumerationObserver>(suggested);
    enumerator->enumerateItemsFor(observer, std::move(page));
    EXPECT_TRUE(observer->waitForFinish());
    return observer->observed();
  }

  ExtensionDomain domain;
  std::string bigFolder;
};

TEST_F(Enumerators, TheFactoryPicksTheKindWithoutTouchingTheEngine) {
  ExtensionDomain broken({.identifier = "not-a-domain"});
  auto& extension = *broken.extension;
  EXPECT_NE(dynamic_cast<WorkingSetEnumerator*>(
                extension.enumeratorFor(platform::FileProviderContainer::workingSet, {}).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<EmptyEnumerator*>(extension.enumeratorFor(platform::FileProviderContainer::trash, {}).get()),
            nullptr);
  auto root = extension.enumeratorFor(platform::FileProviderContainer::root, {});
  ASSERT_NE(dynamic_cast<FolderEnumerator*>(root.get()), nullptr);
  EXPECT_EQ(dynamic_cast<FolderEnumerator&>(*root).folderId(), "");
  EXPECT_EQ(dynamic_cast<FolderEnumerator&>(*extension.enumeratorFor("dir:a/", {})).folderId(), "dir:a/");
}

TEST_F(Enumerators, TheTrashListsNothingAndOnlyTheWorkingSetReportsChanges) {
  prime(1);
  EXPECT_EQ(list(platform::FileProviderContainer::trash, platform::FileProviderInitialPage::sortedByName).finishes, 1);
  for (const auto& container : {platform::FileProviderContainer::trash, platform::FileProviderContainer::root}) {
    auto observer = std::make_shared<RecordingChangeObserver>();
    domain.extension->enumeratorFor(container, {})->enumerateChangesFor(observer, bytes("held"));
    ASSERT_TRUE(observer->waitForFinish());
    auto seen = observer->observed();
    EXPECT_EQ(seen.anchor, bytes("held"));
    EXPECT_FALSE(seen.moreComing);
    EXPECT_TRUE(seen.itemBatches.empty());
    EXPECT_TRUE(seen.deletions.empty());
  }
}

TEST_F(Enumerators, AFullFolderPageLeadsToTheNextAndAShortOneEndsTheListing) {
  prime(501);
  auto first = list(bigFolder, platform::FileProviderInitialPage::sortedByName);
  ASSERT_EQ(first.filenames().size(), 500u);
  EXPECT_EQ(first.filenames().front(), numbered(0));
  EXPECT_EQ(first.nextPage, bytes("after:" + numbered(499)));

  auto second = list(bigFolder, *first.nextPage);
  EXPECT_EQ(second.filenames(), std::vector<std::string>{numbered(500)});
  EXPECT_EQ(second.nextPage, std::nullopt);
}

TEST_F(Enumerators, PagesFollowTheSuggestedSizeAndUnreadablePagesStartOver) {
  prime(250);
  struct Case {
    FileProviderPage page;
    std::optional<std::int64_t> suggested;
    std::size_t count;
    std::string firstName;
  };
  const Case cases[] = {
      {platform::FileProviderInitialPage::sortedByDate, 200, 200, numbered(0)},
      {bytes("after:" + numbered(199)), 200, 50, numbered(200)},
      {bytes("\xff\xfe\xfd"), std::nullopt, 250, numbered(0)},
      {bytes("after:"), 0, 250, numbered(0)},
      {bytes("after:"), -3, 250, numbered(0)},
  };
  for (const auto& c : cases) {
    auto seen = list(bigFolder, c.page, c.suggested);
    ASSERT_EQ(seen.filenames().size(), c.count);
    EXPECT_EQ(seen.filenames().front(), c.firstName);
  }
}

TEST_F(Enumerators, LaterWorkingSetPagesReadTheStoreByPath) {
  prime(3);
  auto seen = list(platform::FileProviderContainer::workingSet, bytes("after:big/" + numbered(0)), 2);
  EXPECT_EQ(seen.filenames(), (std::vector<std::string>{numbered(1), numbered(2)}));
  EXPECT_EQ(seen.nextPage, bytes("after:big/" + numbered(2)));
}

TEST_F(Enumerators, TheRootListsTopLevelItems) {
  prime(1);
  auto seen = list(platform::FileProviderContainer::root, platform::FileProviderInitialPage::sortedByName);
  EXPECT_EQ(seen.filenames(), (std::vector<std::string>{"big", "top.txt"}));
  for (const auto& batch : seen.itemBatches) {
    for (const auto& item : batch) EXPECT_EQ(item->parentItemIdentifier(), platform::FileProviderContainer::root);
  }
}

TEST_F(Enumerators, FailuresFinishTheObserverWithTheMappedErrorAndNothingElse) {
  prime(1);
  auto missing = list("dir:nowhere/", platform::FileProviderInitialPage::sortedByName);
  EXPECT_EQ(fileProviderCode(missing.error), -1005);
  EXPECT_TRUE(missing.itemBatches.empty());
  EXPECT_EQ(missing.finishes, 1);
  auto notAFolder = list(domain.extension->engine()->state()->itemWithPath("top.txt")->id,
                         platform::FileProviderInitialPage::sortedByName);
  EXPECT_EQ(fileProviderCode(notAFolder.error), -1005);

  std::filesystem::remove(domain.files->credential());
  domain.extension->invalidate();
  auto unbuilt = list(platform::FileProviderContainer::root, platform::FileProviderInitialPage::sortedByName);
  EXPECT_EQ(fileProviderCode(unbuilt.error), -1000);
  EXPECT_TRUE(unbuilt.itemBatches.empty());
}

TEST_F(Enumerators, TheCurrentAnchorIsNoneUntilTheBucketWasListed) {
  const auto anchorNow = [&] {
    std::optional<platform::FileProviderSyncAnchor> answer = bytes("unanswered");
    domain.extension->enumeratorFor(platform::FileProviderContainer::workingSet, {})
        ->currentSyncAnchor([&](auto anchor) { answer = anchor; });
    return answer;
  };
  EXPECT_EQ(anchorNow(), std::nullopt);

  auto engine = domain.extension->engine();
  VabeKit::DriveSyncAnchor stored{"epoch-1", VabeKit::DriveSyncAnchor::Mode::feed, 42};
  engine->store(stored);
  EXPECT_EQ(anchorNow(), std::nullopt);
  engine->state()->setMeta("primed", "1");
  EXPECT_EQ(anchorNow(), stored.data());

  std::filesystem::remove(domain.files->config());
  domain.extension->invalidate();
  EXPECT_EQ(anchorNow(), std::nullopt);
}

}  // namespace
