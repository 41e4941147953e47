// Keys that are not UTF-8, met in a listing (encoded as a real S3 store
// encodes them) and in the change feed (whose JSON can only hold them with
// U+FFFD in place of their bad bytes): no row is stored for them, they are
// counted with their reason, and no two keys of the Drive ever share one row.
#include <gtest/gtest.h>

#include <map>

#include "VabeKit/model/DriveItemMapper.h"
#include "support/DriveSyncHarness.h"

using namespace VabeKit;
using namespace testsupport;

namespace {

const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

// Each stored row's path with its size: a row another key took over would show that key's size.
std::map<std::string, std::int64_t> storedRows(DriveSyncState& state) {
  std::map<std::string, std::int64_t> rows;
  for (const auto& item : state.allItemsAfter(std::nullopt, 1000)) rows[item.path] = item.size.value_or(-1);
  return rows;
}

}  // namespace

TEST(DriveSyncOddKeys, KeysThatAreNotUtf8AreLeftOutCountedAndShareNoRow) {
  const std::string notUtf8(DriveItemMapper::notUtf8Reason);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;  // key, contents
    bool throughFeed;
    std::map<std::string, std::int64_t> rows;
    std::size_t leftOut;
    std::string example;
  };
  // A real key "r%E9sum%E9.txt" beside the key whose bytes it spells, and a
  // folder part that is not UTF-8.
  const std::vector<std::pair<std::string, std::string>> issueKeys{{"caf\xE9.txt", "one"},
                                                                   {"r\xE9sum\xE9.txt", "two"},
                                                                   {"r%E9sum%E9.txt", "three"},
                                                                   {"dir\xFF/inside.txt", "four"}};
  // A key really spelled with U+FFFD beside one the feed can only write that way.
  const std::vector<std::pair<std::string, std::string>> besideReplacement{{"caf\xE9.txt", "one"},
                                                                           {"caf" + replacement + ".txt", "fifth"}};
  const Case cases[] = {
      {"listing", issueKeys, false, {{"r%E9sum%E9.txt", 5}}, 3, "caf\xE9.txt"},
      {"feed", issueKeys, true, {{"r%E9sum%E9.txt", 5}}, 3, "caf" + replacement + ".txt"},
      {"listing beside U+FFFD", besideReplacement, false, {{"caf" + replacement + ".txt", 5}}, 1, "caf\xE9.txt"},
      // The feed's text for the first key names the second, which the server holds: nothing is left out.
      {"feed beside U+FFFD", besideReplacement, true, {{"caf" + replacement + ".txt", 5}}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriveSyncHarness h;
    h.drive.putObject("ok.txt", "ok");
    h.engine->prime({});
    const auto anchor = h.engine->currentAnchor();
    ASSERT_TRUE(anchor);
    for (const auto& [key, contents] : c.keys) h.drive.putObject(key, contents);

    if (c.throughFeed) h.engine->changesFrom(*anchor, {});
    else h.engine->prime({});

    auto rows = c.rows;
    rows["ok.txt"] = 2;
    for (const auto& [path, size] : c.rows)
      for (const auto& folder : DriveItemMapper::ancestorsOf(path)) rows[folder] = -1;
    EXPECT_EQ(storedRows(*h.state), rows);

    const auto leftOut = h.engine->lastLeftOut();
    EXPECT_EQ(leftOut.count, c.leftOut);
    if (c.leftOut == 0) continue;
    EXPECT_EQ(leftOut.fromFeed, c.throughFeed);
    EXPECT_EQ(leftOut.reasons, (std::map<std::string, std::size_t>{{notUtf8, c.leftOut}}));
    EXPECT_EQ(leftOut.example, c.example);
  }
}

TEST(DriveSyncOddKeys, AFeedPageCountsOnlyTheKeysItLeavesOnTheDrive) {
  DriveSyncHarness h;
  h.engine->prime({});
  const auto anchor = h.engine->currentAnchor();
  ASSERT_TRUE(anchor);
  h.drive.putObject("gone\xE9.txt", "x");
  h.drive.removeObject("gone\xE9.txt");
  h.drive.putObject("a//b.txt", "x");
  h.drive.putObject("kept\xE9.txt", "x");

  h.engine->changesFrom(*anchor, {});

  const auto leftOut = h.engine->lastLeftOut();
  EXPECT_TRUE(leftOut.fromFeed);
  EXPECT_EQ(leftOut.count, 2u);
  EXPECT_EQ(leftOut.reasons, (std::map<std::string, std::size_t>{{"an empty path part", 1},
                                                                  {std::string(DriveItemMapper::notUtf8Reason), 1}}));
  EXPECT_EQ(leftOut.example, "a//b.txt");
  EXPECT_TRUE(storedRows(*h.state).empty());
}
