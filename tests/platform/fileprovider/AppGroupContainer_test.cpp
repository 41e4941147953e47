/*
 * Checks where app group containers are placed and when none is given. The folder that holds them
 * comes from a setting of the process or, failing that, from an environment variable, and the
 * container is a subfolder named after the group. Looking up a container creates it, while asking
 * only for the folder and its source leaves the disk untouched.
 */
#include "platform/fileprovider/AppGroupContainer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

namespace fs = std::filesystem;
using platform::AppGroupContainers;
using platform::containerURLForSecurityApplicationGroupIdentifier;

namespace {

const std::string kGroup = "ZQ5R2M8WKT.io.quillmere.vabe";

class AppGroupContainerTest : public ::testing::Test {
 protected:
  // Both settings belong to the whole process, so they are reset after each test. Otherwise a
  // later test would inherit a folder that is gone with its fixture.
  void TearDown() override {
    AppGroupContainers::useStandard();
    ::unsetenv("VABE_GROUP_CONTAINERS");
  }
  testsupport::TemporaryFolder folder;
};

TEST_F(AppGroupContainerTest, ContainerIsMadePrivateInTheSetFolder) {
  // With a umask of 0 nothing is masked out, so the 0700 modes below must come from the code that
  // makes the folders.
  testsupport::ScopedUmask umask(0);
  AppGroupContainers::useFolder(folder / "containers");

  auto container = containerURLForSecurityApplicationGroupIdentifier(kGroup);

  ASSERT_EQ(container, folder / "containers" / kGroup);
  EXPECT_EQ(testsupport::modeOf(*container), 0700u);
  EXPECT_EQ(testsupport::modeOf(folder / "containers"), 0700u);
  EXPECT_EQ(containerURLForSecurityApplicationGroupIdentifier(kGroup), container) << "found again";
}

TEST_F(AppGroupContainerTest, EnvironmentNamesTheFolderUnlessTheProcessSettingSaysOtherwise) {
  ::setenv("VABE_GROUP_CONTAINERS", (folder / "from-env").c_str(), 1);
  EXPECT_EQ(containerURLForSecurityApplicationGroupIdentifier(kGroup), folder / "from-env" / kGroup);

  // The variable is still set here: choosing none for the process outranks it.
  AppGroupContainers::useNone();
  EXPECT_EQ(containerURLForSecurityApplicationGroupIdentifier(kGroup), std::nullopt);
}

TEST_F(AppGroupContainerTest, TheFolderIsToldWithTheSettingThatChoseItAndNothingIsMade) {
  using Source = platform::AppGroupContainersFolder::Source;
  ::setenv("VABE_GROUP_CONTAINERS", (folder / "from-env").c_str(), 1);
  auto chosen = platform::appGroupContainersFolder();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->folder, folder / "from-env");
  EXPECT_EQ(chosen->source, Source::environment);

  // The process setting wins over the variable, and the reported source changes with it.
  AppGroupContainers::useFolder(folder / "given");
  chosen = platform::appGroupContainersFolder();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->folder, folder / "given");
  EXPECT_EQ(chosen->source, Source::process);
  EXPECT_FALSE(std::filesystem::exists(folder / "given"));
  EXPECT_FALSE(std::filesystem::exists(folder / "from-env"));

  AppGroupContainers::useNone();
  EXPECT_EQ(platform::appGroupContainersFolder(), std::nullopt);
}

TEST_F(AppGroupContainerTest, NoContainerWhereNoneCanBeMade) {
  // A regular file stands where the folder should be, so no container can be made beneath it.
  folder.write("file", "");
  AppGroupContainers::useFolder(folder / "file");
  EXPECT_EQ(containerURLForSecurityApplicationGroupIdentifier(kGroup), std::nullopt);

  AppGroupContainers::useFolder(folder.path());
  // Names such as ".." or "a/b" do not name a direct subfolder, so they get no container even
  // though the folder is usable.
  for (const char* group : {"", ".", "..", "a/b"})
    EXPECT_EQ(containerURLForSecurityApplicationGroupIdentifier(group), std::nullopt) << group;
}

}  // namespace
