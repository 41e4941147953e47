/*
 * Covers finding a manager by its domain, the temporary directory it provides and the signals sent
 * through it. Managers are installed under a domain identifier in a table shared by the process,
 * and a lookup without an entry gives null. Each signal is recorded by the manager and then
 * completed, either by a handler given at construction or, without one, as a success.
 */
#include "platform/fileprovider/FileProviderManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fileprovider/FileProviderError.h"
#include "support/TemporaryFolder.h"

using platform::FileProviderManager;
namespace fs = std::filesystem;

namespace {

TEST(FileProviderManager, OnlyInstalledDomainsHaveAManager) {
  testsupport::TemporaryFolder folder;
  auto manager = std::make_shared<FileProviderManager>(folder / "tmp");
  FileProviderManager::install("org/installed", manager);
  EXPECT_EQ(FileProviderManager::managerForDomain({"org/installed", "Quillmere"}), manager);
  EXPECT_EQ(FileProviderManager::managerForDomain({"org/other", "Quillmere"}), nullptr);
  // The table outlives the test, so the entry is taken out again. The lookup afterwards also shows
  // that holding the manager here does not keep it installed.
  FileProviderManager::uninstall("org/installed");
  EXPECT_EQ(FileProviderManager::managerForDomain({"org/installed", "Quillmere"}), nullptr);
}

TEST(FileProviderManager, TheTemporaryDirectoryIsMadeOwnerOnly) {
  testsupport::TemporaryFolder folder;
  // Neither "domain" nor "tmp" exists yet, so the missing parent has to be made as well.
  FileProviderManager manager(folder / "domain" / "tmp");
  fs::path directory = manager.temporaryDirectoryURL();
  EXPECT_EQ(directory, folder / "domain" / "tmp");
  struct stat info {};
  ASSERT_EQ(::stat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A regular file already has this name, so no directory can be made there and the call throws.
  folder.write("blocked", "a file where the folder should be");
  EXPECT_THROW(FileProviderManager(folder / "blocked").temporaryDirectoryURL(), fs::filesystem_error);
}

TEST(FileProviderManager, SignalsAreRecordedAndCompletedByTheHandler) {
  testsupport::TemporaryFolder folder;
  const auto failure = std::make_exception_ptr(platform::PlatformError::fileProvider(
      platform::FileProviderErrorCode::serverUnreachable, "no system"));
  // The handler decides the outcome: it passes on the prepared error, and comparing the pointers
  // below shows the very same exception object arrives.
  FileProviderManager failing(folder / "tmp", [&](const auto&, auto completion) { completion(failure); });
  std::exception_ptr received;
  failing.signalEnumeratorForContainerItemIdentifier(platform::FileProviderContainer::workingSet,
                                                     [&](std::exception_ptr error) { received = error; });
  EXPECT_EQ(received, failure);
  // The signal is recorded even though its handler reported a failure.
  EXPECT_EQ(failing.signals(), std::vector<std::string>{platform::FileProviderContainer::workingSet});

  FileProviderManager quiet(folder / "tmp");
  bool completed = false;
  // A null exception pointer means success, so the flag becomes true only if the completion is
  // called without an error.
  quiet.signalEnumeratorForContainerItemIdentifier("x", [&](std::exception_ptr error) { completed = !error; });
  EXPECT_TRUE(completed);
}

}  // namespace
