#include "VabeDrive/ItemRequests.h"

#include <gtest/gtest.h>

#include "platform/fileprovider/FileProviderItemTemplate.h"
#include "support/TemporaryFolder.h"

using namespace VabeDrive;
using platform::FileProviderItemTemplate;
using platform::UniformType;
using VabeKit::DriveSync;
namespace Field = platform::FileProviderItemField;

namespace {

FileProviderItemTemplate templateOf(std::string name, std::optional<UniformType> type,
                                    std::string parent = platform::FileProviderContainer::root) {
  FileProviderItemTemplate item;
  item.identifier = "new-item";
  item.parent = std::move(parent);
  item.name = std::move(name);
  item.type = std::move(type);
  return item;
}

TEST(ItemRequests, ATemplateReadsAsTheItemToCreate) {
  testsupport::TemporaryFolder folder;
  const auto file = folder.write("a.txt", "x");
  const auto directory = folder.path() / "bundle";
  std::filesystem::create_directories(directory);
  struct Case {
    std::string name;
    FileProviderItemTemplate item;
    std::optional<std::filesystem::path> contents;
    DriveSync::NewItem expected;
  };
  const Case cases[] = {
      {"no type is a file of generic data", templateOf("raw", std::nullopt), file, {"", "raw", false, std::nullopt, false}},
      {"a folder type with contents", templateOf("docs", UniformType::folder()), file, {"", "docs", true, std::nullopt, false}},
      {"a package type", templateOf("App.app", UniformType::package()), std::nullopt,
       {"", "App.app", false, std::nullopt, true}},
      {"contents that are a directory", templateOf("x.rtfd", UniformType::data()), directory,
       {"", "x.rtfd", false, std::nullopt, true}},
      {"a typed file under a folder", templateOf("n.txt", UniformType::plainText(), "dir:notes/"), file,
       {"dir:notes/", "n.txt", false, "text/plain", false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ItemRequests::newItemFor(c.item, c.contents), c.expected) << c.name;
  }
}

TEST(ItemRequests, OnlyAFileWithoutContentsMayBeAReimport) {
  const DriveSync::NewItem file{"", "a.txt", false, std::nullopt, false};
  const DriveSync::NewItem folder{"", "docs", true, std::nullopt, false};
  const std::filesystem::path contents = "/somewhere/a.txt";
  EXPECT_TRUE(ItemRequests::isReimport(file, std::nullopt, 1));
  EXPECT_FALSE(ItemRequests::isReimport(file, std::nullopt, 0));
  EXPECT_FALSE(ItemRequests::isReimport(file, contents, 1));
  EXPECT_FALSE(ItemRequests::isReimport(folder, std::nullopt, 1));
}

TEST(ItemRequests, AnOccupantIsAdoptedOnlyUnderTheSameNameAndKind) {
  struct Case {
    std::string occupantName;
    bool occupantIsFolder;
    std::uint64_t options;
    bool adopted;
  };
  const Case cases[] = {
      {"Caf\u00e9.txt", false, 1, true},
      {"Cafe\u0301.txt", false, 1, true},  // canonically the same name
      {"caf\u00e9.txt", false, 1, false},  // the same only when case is folded
      {"Caf\u00e9.txt", true, 1, false},
      {"Caf\u00e9.txt", false, 0, false},
  };
  const DriveSync::NewItem item{"", "Caf\u00e9.txt", false, std::nullopt, false};
  for (const auto& c : cases) {
    VabeKit::DriveItem occupant{.id = "file:x", .name = c.occupantName, .isFolder = c.occupantIsFolder};
    EXPECT_EQ(ItemRequests::mayAdopt(occupant, item, c.options), c.adopted) << c.occupantName << " " << c.options;
  }
}

TEST(ItemRequests, ChangedFieldsReadAsTheChangeTheEngineHears) {
  auto item = templateOf("b.txt", UniformType::plainText(), "dir:to/");
  item.identifier = "file:a.txt";
  const std::filesystem::path contents = "/somewhere/b.txt";
  struct Case {
    std::string name;
    platform::FileProviderItemFields fields;
    std::optional<std::filesystem::path> contents;
    DriveSync::Change expected;
  };
  const Case cases[] = {
      {"dates and tags only", Field::contentModificationDate | Field::tagData | Field::extendedAttributes, contents, {}},
      {"contents", Field::contents, contents, {.contents = contents, .mimeType = "text/plain"}},
      {"contents bit without contents", Field::contents, std::nullopt, {.mimeType = "text/plain"}},
      {"a rename", Field::filename, std::nullopt, {.name = "b.txt"}},
      {"a move", Field::parentItemIdentifier, std::nullopt, {.parentId = "dir:to/"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ItemRequests::changeFor(item, c.fields, c.contents), c.expected) << c.name;
  }
  item.parent = platform::FileProviderContainer::root;
  item.type.reset();
  EXPECT_EQ(ItemRequests::changeFor(item, Field::parentItemIdentifier | Field::contents, contents),
            (DriveSync::Change{.parentId = "", .contents = contents}));
}

TEST(ItemRequests, TheBaseEtagAndTheTotal) {
  EXPECT_EQ(ItemRequests::baseEtag({}), std::nullopt);
  EXPECT_EQ(ItemRequests::baseEtag({{'e', '1'}, {'m'}}), "e1");
  auto item = templateOf("a", std::nullopt);
  EXPECT_EQ(ItemRequests::totalFor(item), 1);
  item.size = 4096;
  EXPECT_EQ(ItemRequests::totalFor(item), 4096);
}

}  // namespace
