/*
 * Exercises the vabe.json model, which wraps one JSON object and offers typed getters and setters
 * over it. Getters are forgiving, reading a value of the wrong type as absent, while parsing and
 * writing refuse a top level that is not an object. Setters touch their own key paths and leave
 * the other members alone, because the file may hold keys this code does not know. The tests first
 * work on text in memory, then use a temporary folder for the path of load, edit and write,
 * including file modes and failed writes.
 */
#include "VabeKit/daemon/VabeConfigFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "VabeKit/JSONShape.h"
#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

namespace VabeKit {
namespace {

using JSON = nlohmann::json;

// Takes the same route as file contents, from bytes through make, so parse failures surface here
// as they would on loading.
VabeConfigFile parsed(const std::string& text) { return VabeConfigFile::make(dataFromString(text)); }

// Goes through data(), which throws when the top level is not an object.
std::string text(const VabeConfigFile& file) { return stringFromData(file.data()); }

// Returns the message of the expected failure so that it can be compared as text. The caller names
// the type, as it cannot be deduced from the argument. An exception of another type is not caught
// and fails the test, and a run without any gives "no failure", which matches no expected message.
template <class Failure>
std::string failureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "no failure";
}

TEST(VabeConfigFile, ReadsNothingOrAnObjectAndRefusesTheRest) {
  EXPECT_EQ(VabeConfigFile::make(std::nullopt).json, JSON::object());
  // Zero bytes count as no file at all, but a single blank is refused further down as invalid
  // JSON.
  EXPECT_EQ(VabeConfigFile::make(Data{}).json, JSON::object());
  EXPECT_EQ(parsed(" {\"paused\": true}\n").json, JSON({{"paused", true}}));

  for (const char* array : {"[]", "[{\"paused\":true}]"}) {
    EXPECT_EQ(failureOf<ConfigFileError>([&] { parsed(array); }), "vabe.json must hold a JSON object") << array;
    try {
      parsed(array);
    } catch (const ConfigFileError& error) {
      EXPECT_EQ(error, ConfigFileError(ConfigFileError::Kind::notAnObject));
    }
  }
  // A bare value at the top level, or no JSON at all: the JSON reader's error.
  for (const char* notADocument : {"5", "null", "\"x\"", "true", "{", "{\"a\":1}x", "\xEF\xBB", " "})
    EXPECT_EQ(failureOf<JSONShapeError>([&] { parsed(notADocument); }), "the text is not valid JSON") << notADocument;
  // Building from a JSON value applies the same check as make, so an array cannot get in that way
  // either.
  EXPECT_EQ(failureOf<ConfigFileError>([] { VabeConfigFile(JSON::array()); }), "vabe.json must hold a JSON object");
}

TEST(VabeConfigFile, AccessorsReadTheirKeyPathsWithDefaults) {
  const VabeConfigFile empty;
  EXPECT_EQ(empty.origin(), std::nullopt);
  EXPECT_EQ(empty.device(), std::nullopt);
  // The loop includes mcp, which has no switch of its own: it counts as enabled while at least one
  // listed server is.
  for (ProviderKind kind : ProviderKind::allCases()) EXPECT_FALSE(empty.isEnabled(kind)) << kind.rawValue();
  EXPECT_TRUE(empty.mcpServers().empty());
  EXPECT_TRUE(empty.shellRoots().empty());
  EXPECT_FALSE(empty.paused());
  EXPECT_EQ(empty.keepAwakeMode(), KeepAwakeMode::working);
  EXPECT_FALSE(empty.keepAwakeOnBattery());
  // The other switches read here are off when their key is absent; this one is on, so an empty
  // file still notifies about approvals.
  EXPECT_TRUE(empty.approvalNotifications());

  // Good and bad elements are mixed on purpose. The roots 7 and null are dropped singly and the
  // texts kept, and the two mcp entries without a text slug are left out of the server list.
  const VabeConfigFile full = parsed(R"({
    "origin": "https://vabe.example/org",
    "device": {"id": "d1", "slug": "studio", "name": "Studio Mac"},
    "providers": {"shell": {"enabled": true, "roots": ["~/src", 7, null, "/opt/work"]},
                  "browser": {"enabled": false}, "screen": {"enabled": true}, "ssh": {"enabled": true},
                  "viewer": {"enabled": true}},
    "mcp": [{"slug": "a"}, {"slug": "b", "enabled": false}, {"name": "no slug"}, {"slug": 3}],
    "paused": true,
    "keepAwake": {"mode": "always", "onBattery": true},
    "notifications": {"approvals": false}
  })");
  EXPECT_EQ(full.origin(), "https://vabe.example/org");
  EXPECT_EQ(full.device(), (VabeConfigFile::Device{"d1", "studio", "Studio Mac"}));
  // mcp passes because server "a" is enabled, although "b" is not.
  for (ProviderKind kind : ProviderKind::allCases())
    EXPECT_EQ(full.isEnabled(kind), kind != ProviderKind::browser) << kind.rawValue();
  // "a" has no enabled member, and a listed server without one counts as enabled.
  EXPECT_EQ(full.mcpServers(), (std::vector<VabeConfigFile::McpServer>{{"a", true}, {"b", false}}));
  EXPECT_EQ(full.shellRoots(), (std::vector<std::string>{"~/src", "/opt/work"}));
  EXPECT_TRUE(full.paused());
  EXPECT_EQ(full.keepAwakeMode(), KeepAwakeMode::always);
  EXPECT_TRUE(full.keepAwakeOnBattery());
  EXPECT_FALSE(full.approvalNotifications());
}

TEST(VabeConfigFile, ValuesOfAnotherFormReadAsAbsent) {
  // Near misses of valid values: numbers and texts in place of booleans, a single text in place of
  // a list, and a mode in the wrong case. Each must give the same result as a missing key.
  const VabeConfigFile odd = parsed(R"({
    "origin": 5,
    "device": {"id": "d1", "slug": "studio", "name": 9},
    "providers": {"shell": {"enabled": 1, "roots": "~/src"}, "browser": "yes", "screen": {"enabled": "true"}},
    "paused": 1,
    "keepAwake": {"mode": "Always", "onBattery": "true"},
    "notifications": {"approvals": "no"}
  })");
  EXPECT_EQ(odd.origin(), std::nullopt);
  EXPECT_EQ(odd.device(), (VabeConfigFile::Device{"d1", "studio", "studio"}));  // a name that is no text: the slug
  // The 1 is not taken for true, so the default applies, which is off for a provider.
  EXPECT_FALSE(odd.isEnabled(ProviderKind::shell));
  EXPECT_FALSE(odd.isEnabled(ProviderKind::browser));
  EXPECT_FALSE(odd.isEnabled(ProviderKind::screen));
  EXPECT_TRUE(odd.shellRoots().empty());
  EXPECT_FALSE(odd.paused());
  EXPECT_EQ(odd.keepAwakeMode(), KeepAwakeMode::working);
  EXPECT_FALSE(odd.keepAwakeOnBattery());
  EXPECT_TRUE(odd.approvalNotifications());

  EXPECT_EQ(parsed(R"({"device": {"id": "d1", "slug": "s"}})").device(), (VabeConfigFile::Device{"d1", "s", "s"}));
  // The id and the slug are both required. Without either there is no device at all, whereas a
  // missing name is filled in from the slug.
  EXPECT_EQ(parsed(R"({"device": {"id": "d1", "name": "n"}})").device(), std::nullopt);
  EXPECT_EQ(parsed(R"({"device": {"id": 1, "slug": "s"}})").device(), std::nullopt);
  EXPECT_EQ(parsed(R"({"device": "d1"})").device(), std::nullopt);
  EXPECT_EQ(parsed(R"({"keepAwake": "always"})").keepAwakeMode(), KeepAwakeMode::working);
  // The mode is compared exactly, so one trailing blank is enough to fall back to working.
  EXPECT_EQ(parsed(R"({"keepAwake": {"mode": "always "}})").keepAwakeMode(), KeepAwakeMode::working);
  // A list holding anything but objects gives no servers at all.
  EXPECT_TRUE(parsed(R"({"mcp": [{"slug": "a"}, 5]})").mcpServers().empty());
  EXPECT_TRUE(parsed(R"({"mcp": {"slug": "a"}})").mcpServers().empty());
  // The 1 reads as absent here as well, but the default of a listed server is true, so this server
  // stays on.
  EXPECT_TRUE(parsed(R"({"mcp": [{"slug": "a", "enabled": 1}]})").mcpServers().front().enabled);
}

TEST(VabeConfigFile, TheBooleanRuleTakesJSONBooleansOnly) {
  // A null pointer means the member was not found, which gives the same answer as a value of the
  // wrong type.
  EXPECT_EQ(VabeConfigFile::boolean(nullptr), std::nullopt);
  const JSON yes = true, no = false;
  EXPECT_EQ(VabeConfigFile::boolean(&yes), true);
  EXPECT_EQ(VabeConfigFile::boolean(&no), false);
  // 0, 1 and 1.0 are the ones to guard: a reader that converts numbers to bool would accept them.
  for (const JSON& other : {JSON(0), JSON(1), JSON(1.0), JSON("true"), JSON(nullptr), JSON::array({true}),
                            JSON::object({{"v", true}})})
    EXPECT_EQ(VabeConfigFile::boolean(&other), std::nullopt) << other.dump();
}

TEST(VabeConfigFile, SettersChangeOnlyTheirKeyPaths) {
  // Each object that a setter enters also holds a member no setter writes, such as depth,
  // idleMinutes or sound. A setter that replaced the whole object would lose it and fail the
  // comparison below.
  VabeConfigFile file = parsed(R"({
    "daemonOnly": {"x": [1, 2.5, "/a/b"]},
    "providers": {"shell": {"roots": ["~/a"], "depth": 3}, "future": {"enabled": true}},
    "keepAwake": {"idleMinutes": 5},
    "notifications": {"sound": "ping"},
    "device": {"id": "old", "slug": "old", "name": "Old", "model": "Mac14,2"}
  })");
  file.setOrigin("https://vabe.example");
  // Writes id, slug and name into the existing object, so the model survives.
  file.setDevice({"d2", "desk", "Desk"});
  file.setEnabled(ProviderKind::browser, true);
  file.setEnabled(ProviderKind::shell, false);
  file.setPaused(true);
  file.setKeepAwakeMode(KeepAwakeMode::always);
  file.setKeepAwakeOnBattery(true);
  file.setApprovalNotifications(false);

  // JSON values are compared, not text, so the order of the members plays no part.
  EXPECT_EQ(file.json, JSON::parse(R"({
    "daemonOnly": {"x": [1, 2.5, "/a/b"]},
    "origin": "https://vabe.example",
    "device": {"id": "d2", "slug": "desk", "name": "Desk", "model": "Mac14,2"},
    "providers": {"shell": {"roots": ["~/a"], "depth": 3, "enabled": false}, "future": {"enabled": true},
                  "browser": {"enabled": true}},
    "paused": true,
    "keepAwake": {"idleMinutes": 5, "mode": "always", "onBattery": true},
    "notifications": {"sound": "ping", "approvals": false}
  })"));
  EXPECT_TRUE(file.isEnabled(ProviderKind::browser));
  EXPECT_EQ(file.keepAwakeMode(), KeepAwakeMode::always);
  file.setKeepAwakeMode(KeepAwakeMode::working);
  // Going back to the default mode writes it out; the key is not removed.
  EXPECT_EQ(file.json["keepAwake"]["mode"], "working");
  EXPECT_EQ(file.keepAwakeMode(), KeepAwakeMode::working);
}

TEST(VabeConfigFile, NestedSettersReplaceAnOuterValueOfAnotherForm) {
  // The outer values are a list, a text and a null. None can hold a member, so each gives way to a
  // fresh object with just the new key.
  VabeConfigFile file = parsed(R"({"providers": [1], "keepAwake": "always", "notifications": null})");
  file.setEnabled(ProviderKind::ssh, true);
  file.setKeepAwakeOnBattery(true);
  file.setApprovalNotifications(true);
  EXPECT_EQ(file.json, JSON::parse(R"({"providers": {"ssh": {"enabled": true}}, "keepAwake": {"onBattery": true},
                                      "notifications": {"approvals": true}})"));
  // The same one level further down: the provider's own entry is a bare false.
  file = parsed(R"({"providers": {"ssh": false}})");
  file.setEnabled(ProviderKind::ssh, true);
  EXPECT_EQ(file.json, JSON::parse(R"({"providers": {"ssh": {"enabled": true}}})"));
  // A top level replaced by hand with no object becomes one at the first setter.
  file.json = JSON::array();
  // Writing refuses the array, so it cannot reach a file. The setter that follows replaces it
  // instead, and its old content is gone.
  EXPECT_EQ(failureOf<ConfigFileError>([&] { file.data(); }), "vabe.json must hold a JSON object");
  file.setPaused(false);
  EXPECT_EQ(file.json, JSON::parse(R"({"paused": false})"));
}

TEST(VabeConfigFile, McpServersAreSwitchedButNeverAdded) {
  // The slug "a" is listed twice, and a switch by slug has to reach both entries. The last entry
  // has no slug and so cannot be addressed.
  VabeConfigFile file = parsed(R"({"mcp": [{"slug": "a", "cmd": "/bin/a"}, {"slug": "b", "enabled": false},
                                            {"slug": "a"}, {"note": "no slug"}]})");
  EXPECT_TRUE(file.isEnabled(ProviderKind::mcp));
  file.setMcpServer("a", false);
  EXPECT_EQ(file.json, JSON::parse(R"({"mcp": [{"slug": "a", "cmd": "/bin/a", "enabled": false},
                                               {"slug": "b", "enabled": false}, {"slug": "a", "enabled": false},
                                               {"note": "no slug"}]})"));
  // With both "a" entries and "b" off, no enabled server is left, so the provider reads as off.
  EXPECT_FALSE(file.isEnabled(ProviderKind::mcp));
  const JSON before = file.json;
  file.setMcpServer("c", true);  // not listed: the same list
  EXPECT_EQ(file.json, before);

  file.setEnabled(ProviderKind::mcp, true);  // every listed server
  EXPECT_EQ(file.mcpServers(), (std::vector<VabeConfigFile::McpServer>{{"a", true}, {"b", true}, {"a", true}}));
  // Switching the provider passes over the entry without a slug, which gains no enabled member.
  EXPECT_EQ(file.json["mcp"][3], JSON::parse(R"({"note": "no slug"})"));

  // With no list of objects, nothing is listed and nothing changes.
  for (const char* without : {R"({})", R"({"mcp": [{"slug": "a"}, 5]})", R"({"mcp": "a"})"}) {
    // A missing list, a list with one element that is no object, and a text are all left exactly
    // as found. Switching mcp on is therefore no promise that it then reads as enabled.
    VabeConfigFile other = parsed(without);
    const JSON unchanged = other.json;
    other.setMcpServer("a", false);
    other.setEnabled(ProviderKind::mcp, true);
    EXPECT_EQ(other.json, unchanged) << without;
    EXPECT_FALSE(other.isEnabled(ProviderKind::mcp));
  }
}

TEST(VabeConfigFile, TildifyWritesTheHomeFolderAsATilde) {
  struct Case {
    std::string path, home, tildified;
  };
  // Path and home are both normalised before they are compared, so "..", doubled slashes and a
  // trailing slash make no difference. The match is by whole folder names: /Users/meow only shares
  // letters with /Users/me. With "/" as home, "/" becomes "~" but "/x" stays as it is, although it
  // lies inside.
  const Case cases[] = {
      {"/Users/me", "/Users/me", "~"},
      {"/Users/me/", "/Users/me", "~"},
      {"/Users/me", "/Users/me/", "~"},
      {"/Users/me/src/../code", "/Users/me", "~/code"},
      {"/Users/me/./a//b/", "/Users/me", "~/a/b"},
      {"/Users/meow", "/Users/me", "/Users/meow"},
      {"/Users/other/../me/x", "/Users/me", "~/x"},
      {"/Users/me/x", "/Users/you/../me", "~/x"},
      {"/opt/x/..", "/Users/me", "/opt"},
      {"/", "/", "~"},
      {"/x", "/", "/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(VabeConfigFile::tildify(c.path, c.home), c.tildified) << c.path;

  // Relative paths, "~" among them, are taken from the current folder.
  const auto here = std::filesystem::current_path();
  // The "~" is an ordinary folder name here and is not expanded, so the result is an absolute path
  // with a "~" in the middle.
  EXPECT_EQ(VabeConfigFile::tildify("~/x", "/Users/me"), (here / "~/x").lexically_normal().string());
  // With the parent as home, "a/../b" resolves to b in the current folder, which is one named
  // folder below "~".
  EXPECT_EQ(VabeConfigFile::tildify("a/../b", here.parent_path()), "~/" + here.filename().string() + "/b");
  EXPECT_EQ(VabeConfigFile::tildify(".", here), "~");
}

TEST(VabeConfigFile, ShellRootsAreAddedOnceAndTheProviderFollows) {
  VabeConfigFile file;
  // The first three paths are spellings of one folder. Duplicates are judged by the stored form,
  // where all three are "~/src", so two roots remain.
  file.addShellRoots({"/Users/me/src", "/Users/me/src", "/Users/me/src/", "/opt/work"}, "/Users/me");
  EXPECT_EQ(file.shellRoots(), (std::vector<std::string>{"~/src", "/opt/work"}));
  EXPECT_EQ(file.json["providers"]["shell"]["enabled"], true);

  // Adding nothing still switches the provider on.
  file.setEnabled(ProviderKind::shell, false);
  file.addShellRoots({}, "/Users/me");
  EXPECT_TRUE(file.isEnabled(ProviderKind::shell));
  // A root already in the file is not added again, so the count stays at two.
  file.addShellRoots({"/Users/me/src"}, "/Users/me");
  EXPECT_EQ(file.shellRoots().size(), 2u);

  // Removal matches the text as given, without tildifying.
  file.removeShellRoot("/Users/me/src");
  EXPECT_EQ(file.shellRoots().size(), 2u);
  file.removeShellRoot("~/src");
  EXPECT_EQ(file.shellRoots(), std::vector<std::string>{"/opt/work"});
  // A root is still left, so the provider stays on. Removing the last one below switches it off
  // and keeps an empty list in place of the key.
  EXPECT_TRUE(file.isEnabled(ProviderKind::shell));
  file.removeShellRoot("/opt/work");
  EXPECT_EQ(file.json["providers"]["shell"]["roots"], JSON::array());
  EXPECT_EQ(file.json["providers"]["shell"]["enabled"], false);

  // Storing the roots keeps only the text elements, and the shell's other members.
  VabeConfigFile mixed = parsed(R"({"providers": {"shell": {"roots": ["~/a", 1, "~/b", {"x": 1}], "depth": 2}}})");
  // Storing the new list drops the 1 and the object along with "~/a". No enabled member appears,
  // because removal writes one only when the list becomes empty.
  mixed.removeShellRoot("~/a");
  EXPECT_EQ(mixed.json, JSON::parse(R"({"providers": {"shell": {"roots": ["~/b"], "depth": 2}}})"));
}

TEST(VabeConfigFile, DataIsPrettySortedWithBareSlashesAndAFinalLineFeed) {
  // The input order is zeta, Alpha, origin and b, a, so both levels must be sorted on output. The
  // exact text matters to people who edit or compare the file by hand.
  const VabeConfigFile file = parsed(R"({"zeta": 1, "Alpha": {"b": 2, "a": "x/y"}, "origin": "https://h/p"})");
  EXPECT_EQ(text(file),
            "{\n"
            "  \"Alpha\": {\n"
            "    \"a\": \"x/y\",\n"
            "    \"b\": 2\n"
            "  },\n"
            "  \"origin\": \"https://h/p\",\n"
            "  \"zeta\": 1\n"
            "}\n");
  // An empty object stays on one line but still ends in a line feed.
  EXPECT_EQ(text(VabeConfigFile()), "{}\n");
}

// Gives each test its own folder and a umask of 022. Under that mask, files and folders made with
// ordinary modes would be 0644 and 0755, so the owner-only modes expected below have to be set by
// the code itself.
class VabeConfigFileOnDisk : public testing::Test {
 protected:
  testsupport::TemporaryFolder folder;
  testsupport::ScopedUmask umask{022};
};

TEST_F(VabeConfigFileOnDisk, AMissingFileBecomesOneOwnerOnlyFileInOwnerOnlyFolders) {
  // Two folder levels are missing, so the mode of the outer one is checked as well as that of the
  // folder holding the file.
  const auto file = folder / "cfg/qm/vabe.json";
  VabeConfigFile config = VabeConfigFile::loadFrom(file);
  EXPECT_EQ(config.json, JSON::object());
  EXPECT_FALSE(std::filesystem::exists(folder / "cfg"));  // loading makes nothing
  config.setPaused(true);
  config.writeTo(file);
  EXPECT_EQ(testsupport::modeOf(folder / "cfg"), 0700u);
  EXPECT_EQ(testsupport::modeOf(folder / "cfg/qm"), 0700u);
  EXPECT_EQ(testsupport::modeOf(file), 0600u);
  EXPECT_EQ(testsupport::TemporaryFolder::read(file), "{\n  \"paused\": true\n}\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "cfg/qm"), {}), 1);  // no temporary left
}

TEST_F(VabeConfigFileOnDisk, UnknownKeysSurviveEveryEditThroughTheFile) {
  // Holds values that careless rewriting would alter: an integer too large for 32 bits, a
  // fraction, slashes, an escaped letter and a null inside a list.
  const auto file = folder.write("vabe.json", R"({"daemonOnly":{"url":"https://x/y","n":12345678901234,"f":0.1},
    "providers":{"shell":{"roots":["~/a"],"exclude":["node_modules"]},"future":{"enabled":true}},
    "mcp":[{"slug":"a","command":["/bin/a","--x"]}],"list":[null,true,"\u00e9"]})");
  ::chmod(file.c_str(), 0644);
  // Taken before the first edit, as the reference for the comparisons at the end.
  const JSON original = VabeConfigFile::loadFrom(file).json;

  // The order matters for the result: mcp is switched off as a whole and then "a" on again, so "a"
  // ends enabled. Likewise "/srv/code" is added before "~/a" goes, so the root list never becomes
  // empty and shell is not switched off.
  const std::vector<std::function<void(VabeConfigFile&)>> edits = {
      [](auto& c) { c.setOrigin("https://vabe.example"); },
      [](auto& c) { c.setDevice({"d", "s", "n"}); },
      [](auto& c) { c.setEnabled(ProviderKind::screen, true); },
      [](auto& c) { c.setEnabled(ProviderKind::mcp, false); },
      [](auto& c) { c.setMcpServer("a", true); },
      [](auto& c) { c.addShellRoots({"/srv/code"}, "/home/me"); },
      [](auto& c) { c.removeShellRoot("~/a"); },
      [](auto& c) { c.setPaused(true); },
      [](auto& c) { c.setKeepAwakeMode(KeepAwakeMode::always); },
      [](auto& c) { c.setKeepAwakeOnBattery(true); },
      [](auto& c) { c.setApprovalNotifications(false); },
  };
  // Each edit makes its own pass through the file, so a value lost in any one of them is still
  // missing at the end.
  for (const auto& edit : edits) {
    VabeConfigFile config = VabeConfigFile::loadFrom(file);
    edit(config);
    config.writeTo(file);
  }
  const VabeConfigFile after = VabeConfigFile::loadFrom(file);
  EXPECT_EQ(after.json["daemonOnly"], original["daemonOnly"]);
  EXPECT_EQ(after.json["list"], original["list"]);
  EXPECT_EQ(after.json["providers"]["future"], original["providers"]["future"]);
  EXPECT_EQ(after.json["providers"]["shell"]["exclude"], original["providers"]["shell"]["exclude"]);
  EXPECT_EQ(after.json["mcp"], JSON::parse(R"([{"slug":"a","command":["/bin/a","--x"],"enabled":true}])"));
  // "/srv/code" lies outside the given home and is stored without a tilde.
  EXPECT_EQ(after.shellRoots(), std::vector<std::string>{"/srv/code"});
  EXPECT_EQ(after.origin(), "https://vabe.example");
  EXPECT_FALSE(after.approvalNotifications());
  // The rewritten file is owner-only, whatever mode the old one had.
  EXPECT_EQ(testsupport::modeOf(file), 0600u);
  // A round trip without edits changes no value.
  VabeConfigFile::loadFrom(file).writeTo(file);
  EXPECT_EQ(VabeConfigFile::loadFrom(file), after);
}

TEST_F(VabeConfigFileOnDisk, FilesThatCannotBeReadOrWrittenFailAndLeaveTheOldFile) {
  // An existing file of zero bytes loads like a missing one.
  EXPECT_EQ(VabeConfigFile::loadFrom(folder.write("empty.json", "")).json, JSON::object());
  EXPECT_THROW(VabeConfigFile::loadFrom(folder.path()), std::filesystem::filesystem_error);  // a folder
  EXPECT_THROW(VabeConfigFile::loadFrom(folder.write("array.json", "[]")), ConfigFileError);
  EXPECT_THROW(VabeConfigFile::loadFrom(folder.write("bad.json", "{\"a\":")), JSONShapeError);

  // Text that is not UTF-8 cannot be written; the old file stays.
  const auto file = folder.write("vabe.json", "{\"paused\": true}\n");
  VabeConfigFile config = VabeConfigFile::loadFrom(file);
  // The setter takes the text unchecked. The byte 0xFF cannot occur in UTF-8, so the failure comes
  // only when the JSON is turned into bytes, and by then the old file must not have been touched.
  config.setOrigin("https://\xFF");
  EXPECT_THROW(config.writeTo(file), std::exception);
  EXPECT_EQ(testsupport::TemporaryFolder::read(file), "{\"paused\": true}\n");
  // A folder in the way of the file's folder.
  folder.write("blocked", "");
  // "blocked" is a plain file, so the folder that should hold vabe.json cannot be made.
  EXPECT_THROW(VabeConfigFile().writeTo(folder / "blocked/vabe.json"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace VabeKit
