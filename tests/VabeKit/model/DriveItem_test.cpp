/*
 * Checks how an item is turned into version bytes and back, and what equality covers. The content
 * version is the etag alone; the metadata version joins path, name and etag with line feeds, so a
 * place can be recovered from the bytes without the item. The last two tests cover the shared root
 * and moving an object to another path.
 */
#include "VabeKit/model/DriveItem.h"

#include <gtest/gtest.h>

using namespace VabeKit;

TEST(DriveItem, Versions) {
  DriveItem file{.id = "file:a/b.txt", .path = "a/b.txt", .name = "b.txt", .etag = "abc", .size = 3};
  EXPECT_EQ(file.contentVersion(), dataFromString("abc"));
  EXPECT_EQ(file.metadataVersion(), dataFromString("a/b.txt\nb.txt\nabc"));

  DriveItem folder{.id = "dir:a/", .path = "a/", .name = "a", .isFolder = true};
  EXPECT_TRUE(folder.contentVersion().empty());
  // A missing etag still leaves its line feed, so the layout stays the same for folders.
  EXPECT_EQ(folder.metadataVersion(), dataFromString("a/\na\n"));

  EXPECT_EQ(DriveItem::etagFromContentVersion(Data{}), std::nullopt);
  EXPECT_EQ(DriveItem::etagFromContentVersion(dataFromString("abc")), "abc");
  // A byte that isn't UTF-8 becomes U+FFFD rather than failing the read; only empty data means no
  // etag here.
  EXPECT_EQ(DriveItem::etagFromContentVersion(Data{'a', 0xFF}), "a\xEF\xBF\xBD");
}

TEST(DriveItem, APlaceIsReadBackFromItsMetadataVersionWhateverLineFeedsItsNamesHold) {
  // Names written by other programs may hold line feeds; etags never do.
  struct Case {
    std::string path, name;
    bool isFolder;
  } cases[] = {
      {"a/b.txt", "b.txt", false},
      {"a/", "a", true},
      {"top.txt", "top.txt", false},
      {"nl\nname/x.txt", "x.txt", false},
      {"nl\nname/", "nl\nname", true},
      {"p/nl\nname", "nl\nname", false},
      {"b\nb", "b\nb", false},
      {"a\nx/c\nd/", "c\nd", true},
      {"x/\n", "\n", false},
  };
  // The name has to be the last part of the path, which settles where to split. For "b\nb" the
  // bytes before the etag are "b\nb\nb\nb", and only the middle line feed leaves equal halves.
  for (const auto& c : cases) {
    const DriveItem item{.id = "i", .path = c.path, .name = c.name, .isFolder = c.isFolder, .etag = "e"};
    EXPECT_EQ(DriveItem::placeFromMetadataVersion(item.metadataVersion()), (std::pair{c.path, c.name})) << c.path;
  }
  EXPECT_EQ(DriveItem::placeFromMetadataVersion(dataFromString("no line feeds")), std::nullopt);
}

TEST(DriveItem, RootAndEquality) {
  const DriveItem& root = DriveItem::root();
  EXPECT_EQ(root.id, DriveItem::rootId);
  EXPECT_TRUE(root.isFolder && root.path.empty() && !root.etag && !root.size && !root.isLocalOnly);
  // Same address: each call must return the one shared root, not a fresh copy.
  EXPECT_EQ(&root, &DriveItem::root());

  DriveItem a{.id = "file:x", .path = "x", .name = "x", .etag = "e"};
  DriveItem b = a;
  EXPECT_EQ(a, b);
  // A change of date alone makes items unequal, even with the same etag.
  b.modified = platform::dateFromSeconds(1);
  EXPECT_NE(a, b);
  b = a;
  b.etag.reset();
  EXPECT_NE(a, b);
}

TEST(DriveObject, AtKeepsEverythingButThePath) {
  DriveObject o{.path = "a", .etag = "e", .size = 5, .modified = platform::dateFromSeconds(2), .mimeType = "text/plain",
                .metadata = {{"x-amz-meta-k", "v"}}};
  DriveObject moved = o.at("b");
  EXPECT_EQ(moved.path, "b");
  // Putting the old path back lets one comparison show that nothing else changed; the metadata
  // edit below proves that this comparison looks at metadata too.
  moved.path = "a";
  EXPECT_EQ(moved, o);
  moved.metadata["x-amz-meta-k"] = "w";
  EXPECT_NE(moved, o);
}
