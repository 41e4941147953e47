#include "platform/fileprovider/FileProviderDomainRegistry.h"

#include <gtest/gtest.h>

#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

using platform::FileProviderDomainEntry;
using platform::FileProviderDomainRegistry;

TEST(FileProviderDomainRegistry, AddsRenamesAndRemovesInOrder) {
  testsupport::ScopedUmask loose(0);
  testsupport::TemporaryFolder container;
  FileProviderDomainRegistry registry(container.path());
  EXPECT_EQ(registry.domains(), std::nullopt);  // never registered here
  EXPECT_FALSE(registry.remove("o/a"));

  registry.add("o/a", "Quillmere (a)");
  registry.add("o/b", "Quillmere");
  registry.add("o/a", "Quillmere");
  EXPECT_EQ(registry.domains(), (std::vector<FileProviderDomainEntry>{{"o/a", "Quillmere"}, {"o/b", "Quillmere"}}));
  EXPECT_EQ(testsupport::modeOf(registry.file()), 0600u);
  EXPECT_EQ(testsupport::modeOf(registry.file().parent_path()), 0700u);
  EXPECT_EQ(registry.file(), container.path() / "Library/File Provider/domains.json");

  EXPECT_TRUE(registry.remove("o/a"));
  EXPECT_FALSE(registry.remove("o/a"));
  EXPECT_EQ(FileProviderDomainRegistry(container.path()).domains(), (std::vector<FileProviderDomainEntry>{{"o/b", "Quillmere"}}));
}

TEST(FileProviderDomainRegistry, AFileThatIsNoRegistryIsAnError) {
  testsupport::TemporaryFolder container;
  FileProviderDomainRegistry registry(container.path());
  for (const char* text : {"not json", "[]", R"({"domains":{}})", R"({"domains":[{"identifier":1,"displayName":"x"}]})"}) {
    container.write("Library/File Provider/domains.json", text);
    EXPECT_THROW(registry.domains(), std::runtime_error) << text;
    EXPECT_THROW(registry.add("o/a", "x"), std::runtime_error) << text;  // nothing is thrown away
  }
}
