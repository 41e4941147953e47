/*
 * Exercises a list of domains kept as a JSON file inside a container folder. Adding and removing
 * change the file, and a registry object made later on the same folder reads the same list back. A
 * file of the wrong shape raises an error that carries its path and the cause, and it is left as
 * it was.
 */
#include "platform/fileprovider/FileProviderDomainRegistry.h"

#include <gtest/gtest.h>

#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

using platform::FileProviderDomainEntry;
using platform::FileProviderDomainRegistry;

TEST(FileProviderDomainRegistry, AddsRenamesAndRemovesInOrder) {
  // A umask of 0 hides nothing: the 0600 and 0700 modes checked below must be set by the registry.
  testsupport::ScopedUmask loose(0);
  testsupport::TemporaryFolder container;
  FileProviderDomainRegistry registry(container.path());
  EXPECT_EQ(registry.domains(), std::nullopt);  // never registered here
  EXPECT_FALSE(registry.remove("o/a"));

  registry.add("o/a", "Quillmere (a)");
  registry.add("o/b", "Quillmere");
  // Adding a known identifier replaces its name and keeps its place, so "o/a" stays ahead of
  // "o/b". Two domains may share a display name, because only the identifier tells them apart.
  registry.add("o/a", "Quillmere");
  EXPECT_EQ(registry.domains(), (std::vector<FileProviderDomainEntry>{{"o/a", "Quillmere"}, {"o/b", "Quillmere"}}));
  EXPECT_EQ(testsupport::modeOf(registry.file()), 0600u);
  EXPECT_EQ(testsupport::modeOf(registry.file().parent_path()), 0700u);
  EXPECT_EQ(registry.file(), container.path() / "Library/File Provider/domains.json");

  EXPECT_TRUE(registry.remove("o/a"));
  EXPECT_FALSE(registry.remove("o/a"));
  // A fresh object has no memory of the earlier calls, so this shows the removal reached the file.
  EXPECT_EQ(FileProviderDomainRegistry(container.path()).domains(), (std::vector<FileProviderDomainEntry>{{"o/b", "Quillmere"}}));
}

TEST(FileProviderDomainRegistry, AFileThatIsNoRegistryIsAnErrorNamingIt) {
  testsupport::TemporaryFolder container;
  FileProviderDomainRegistry registry(container.path());
  const struct {
    const char* text;
    const char* cause;
  } cases[] = {
      {"not json", "it is not JSON"},
      {"[]", "it holds no list of domains"},
      {R"({"domains":{}})", "it holds no list of domains"},
      {R"({"domains":[{"identifier":1,"displayName":"x"}]})", "a domain in it lacks its identifier or name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    container.write("Library/File Provider/domains.json", c.text);
    try {
      registry.domains();
      FAIL() << "read";
    } catch (const platform::FileProviderDomainRegistryError& error) {
      EXPECT_EQ(error.file(), registry.file());
      EXPECT_EQ(error.cause(), c.cause);
      EXPECT_EQ(std::string(error.what()), "the domain registry " + registry.file().string() + " cannot be read: " + c.cause + ".");
    }
    // An add must read the existing list first. It fails on an unreadable one instead of replacing
    // it with a list of one domain, and the text stays the same.
    EXPECT_THROW(registry.add("o/a", "x"), platform::FileProviderDomainRegistryError);  // nothing is thrown away
    EXPECT_EQ(testsupport::TemporaryFolder::read(registry.file()), c.text);
  }
}
