/*
 * Runs config get, set, add-root and remove-root on a vabe.json in a temporary home and checks the
 * printed text, the exit status and what the file holds afterwards. The fixture gives each call
 * the same configuration folder, so a set in one call is seen by the get in the next. The folder
 * does not exist at first: some tests need that, and the others create it before they write their
 * own file.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/AppCommandRun.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

// vabe-app's config commands over a vabe.json in a private configuration folder.

namespace {

using Called = testsupport::AppCommandRun;

class ConfigCommands : public testing::Test {
 protected:
  void SetUp() override {
    // A configuration folder or home from the tester's own environment must not take part. HOME
    // also decides which shared folders are written with ~.
    environment.set("QM_CONFIG_DIR", std::nullopt);
    environment.set("HOME", home.path().string());
  }

  Called run(std::vector<std::string> arguments) {
    // The option goes in front of the command's words, so a test lists just the words a user would
    // type after it.
    arguments.insert(arguments.begin(), {"--config-dir", (home / "cfg").string()});
    return testsupport::runAppCommandLine(arguments);
  }
  // Drops the status and the error text, so a failed get shows up only as output that differs from
  // the expected.
  std::string get(const std::string& key) { return run({"config", "get", key}).out; }
  std::filesystem::path file() const { return home / "cfg/vabe.json"; }

  testsupport::TemporaryFolder home;
  testsupport::ScopedEnvironment environment;
  // With 022 an ordinary new file would be 0644 and a folder 0755, so the modes 0600 and 0700
  // checked later must come from the app itself.
  testsupport::ScopedUmask umask{022};
};

TEST_F(ConfigCommands, GetShowsEverySettingWithDefaultsWithoutWritingAFile) {
  const Called all = run({"config", "get"});
  EXPECT_EQ(all.status, 0) << all.err;
  // The whole text is compared, so the order and the defaults are fixed here too: a new setting or
  // a changed default needs a change in this list.
  EXPECT_EQ(all.out,
            "origin (not set)\n"
            "device (not set)\n"
            "paused false\n"
            "keepAwake.mode working\n"
            "keepAwake.onBattery false\n"
            "notifications.approvals true\n"
            "providers.shell.enabled false\n"
            "providers.browser.enabled false\n"
            "providers.screen.enabled false\n"
            "providers.ssh.enabled false\n"
            "providers.viewer.enabled false\n"
            "providers.mcp.enabled false\n"
            "providers.shell.roots (none)\n");
  // Reading leaves no trace, not even an empty configuration folder.
  EXPECT_FALSE(std::filesystem::exists(home / "cfg"));

  // Asked for alone, a setting without a value is a failure with status 1, while the listing shows
  // "(not set)" and succeeds.
  const Called origin = run({"config", "get", "origin"});
  EXPECT_EQ(origin.status, 1);
  EXPECT_EQ(origin.err, "vabe-app: config get: origin is not set\n");
}

TEST_F(ConfigCommands, SetWritesOneOwnerOnlyFileAndGetReadsItBack) {
  // The cases build on one another in a single file. The second device replaces the first and has
  // no name, so its slug desk stands in for it. The words on and no are taken as true and false
  // and shown that way.
  const struct {
    std::vector<std::string> set;
    std::string key, shown;
  } cases[] = {
      {{"origin", "https://vabe.example/org"}, "origin", "https://vabe.example/org\n"},
      {{"device", "d1", "studio", "Studio Mac"}, "device", "Studio Mac (studio, id d1)\n"},
      {{"device", "d2", "desk"}, "device", "desk (desk, id d2)\n"},
      {{"paused", "true"}, "paused", "true\n"},
      {{"keepAwake.mode", "always"}, "keepAwake.mode", "always\n"},
      {{"keepAwake.onBattery", "on"}, "keepAwake.onBattery", "true\n"},
      {{"notifications.approvals", "no"}, "notifications.approvals", "false\n"},
      {{"providers.screen.enabled", "true"}, "providers.screen.enabled", "true\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> line{"config", "set"};
    line.insert(line.end(), c.set.begin(), c.set.end());
    const Called set = run(line);
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(get(c.key), c.shown) << c.key;
  }
  EXPECT_EQ(testsupport::modeOf(home / "cfg"), 0700u);
  EXPECT_EQ(testsupport::modeOf(file()), 0600u);
  // Compared as parsed JSON, so key order and spacing do not matter. Only what was set is in the
  // file: the other providers keep their defaults without being written.
  EXPECT_EQ(nlohmann::json::parse(testsupport::TemporaryFolder::read(file())),
            nlohmann::json::parse(R"({"origin": "https://vabe.example/org",
              "device": {"id": "d2", "slug": "desk", "name": "desk"}, "paused": true,
              "keepAwake": {"mode": "always", "onBattery": true}, "notifications": {"approvals": false},
              "providers": {"screen": {"enabled": true}}})"));
}

TEST_F(ConfigCommands, McpServersAndSharedFoldersAndTheKeysTheAppDoesNotKnow) {
  std::filesystem::create_directories(home / "cfg");
  // notes has no enabled key and git is switched off: the two starting points for the checks that
  // follow.
  home.write("cfg/vabe.json", R"({"mcp": [{"slug": "notes", "cmd": "/bin/notes"}, {"slug": "git", "enabled": false}],
                                  "daemonOnly": {"port": 4711}})");
  EXPECT_EQ(get("mcp.git.enabled"), "false\n");
  // True because a server without an enabled key counts as on, and one such server is enough.
  // Switching notes off leaves none, so the same question then gives false.
  EXPECT_EQ(get("providers.mcp.enabled"), "true\n");
  EXPECT_EQ(run({"config", "set", "mcp.notes.enabled", "false"}).status, 0);
  EXPECT_EQ(get("providers.mcp.enabled"), "false\n");
  // Setting the group reaches the single servers: git, off from the start, is on afterwards.
  EXPECT_EQ(run({"config", "set", "providers.mcp.enabled", "true"}).status, 0);
  EXPECT_EQ(get("mcp.git.enabled"), "true\n");

  // Folders are stored under ~ when they lie in the home folder, each once; turning the
  // shell provider on is said.
  std::filesystem::create_directories(home / "src");
  // A folder outside the home, so it is stored and shown with its full path.
  testsupport::TemporaryFolder elsewhere;
  const std::string work = elsewhere.path().string();
  // The third path is the first with a slash at its end. It counts as the same folder, so three
  // arguments give two "Now shared" lines.
  const Called added = run({"config", "add-root", (home / "src").string(), work, (home / "src/").string()});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Now shared: ~/src\nNow shared: " + work +
                           "\nThe shell provider was off; it is on now (providers.shell.enabled true).\n");
  EXPECT_EQ(get("providers.shell.roots"), "~/src\n" + work + "\n");
  EXPECT_EQ(get("providers.shell.enabled"), "true\n");
  EXPECT_EQ(run({"config", "add-root", (home / "src").string()}).out, "Already shared: ~/src\n");

  // Status 1, not 2: the command is well formed, but the folder is not on the list.
  const Called missing = run({"config", "remove-root", "/opt/other"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("\"/opt/other\" is not a shared folder"), std::string::npos) << missing.err;
  // The short form is accepted as well, so a user can paste what get printed.
  EXPECT_EQ(run({"config", "remove-root", "~/src"}).out, "No longer shared: ~/src\n");
  // Taking away the last folder switches the shell provider off, the reverse of what adding the
  // first one did.
  EXPECT_EQ(run({"config", "remove-root", work}).out,
            "No longer shared: " + work +
                "\nNo folder is shared now; the shell provider is off (providers.shell.enabled false).\n");
  EXPECT_EQ(get("providers.shell.enabled"), "false\n");
  // No folder left: the one setting says so, as the whole listing does.
  const Called roots = run({"config", "get", "providers.shell.roots"});
  EXPECT_EQ(roots.status, 0) << roots.err;
  EXPECT_EQ(roots.out, "(none)\n");
  EXPECT_NE(run({"config", "get"}).out.find("providers.shell.roots (none)\n"), std::string::npos);

  const auto json = nlohmann::json::parse(testsupport::TemporaryFolder::read(file()));
  // Each change rewrote the file, yet keys that the app has no setting for are still there, at the
  // top level and inside an mcp entry.
  EXPECT_EQ(json["daemonOnly"], nlohmann::json::parse(R"({"port": 4711})"));
  EXPECT_EQ(json["mcp"][0]["cmd"], "/bin/notes");
}

TEST_F(ConfigCommands, WhatItCannotTakeIsRefusedAndTheFileStaysAsItWas) {
  // Wrong words give status 2. Case counts, so "Always" is refused. The literal "tru\xFF" "e" is
  // in two parts because a hex escape goes on through every hex digit, and e is one. \xC3 opens a
  // two-byte UTF-8 character whose second byte is missing.
  const struct {
    std::vector<std::string> line;
    int status;
    std::string says;
  } cases[] = {
      {{"config", "set", "paused", "maybe"}, 2, "paused is true or false, not \"maybe\""},
      {{"config", "set", "keepAwake.mode", "Always"}, 2, "keepAwake.mode is working or always, not \"Always\""},
      {{"config", "set", "colour", "red"}, 2, "unknown setting \"colour\""},
      {{"config", "get", "mcp.none.enabled"}, 2, "unknown setting \"mcp.none.enabled\""},
      {{"config", "set", "paused"}, 2, "paused takes true or false"},
      {{"config", "set", "paused", "true", "false"}, 2, "paused takes true or false"},
      {{"config", "set", "device", "only-id"}, 2, "device takes ID SLUG [NAME]"},
      {{"config", "set", "providers.shell.roots", "/x"}, 2, "providers.shell.roots is not set this way"},
      {{"config", "set"}, 2, "needs a KEY and a VALUE"},
      {{"config", "get", "a", "b"}, 2, "takes at most one KEY"},
      {{"config", "add-root"}, 2, "needs at least one PATH"},
      // The word that is not UTF-8 is named, its bytes shown.
      {{"config", "set", "origin", "https://\xFF"}, 2, "takes UTF-8 text only, not \"https://\\xff\""},
      {{"config", "set", "paused", "tru\xFF" "e"}, 2, "takes UTF-8 text only, not \"tru\\xffe\""},
      {{"config", "add-root", "/srv", "/srv/\xC3"}, 2, "takes UTF-8 text only, not \"/srv/\\xc3\""},
  };
  std::filesystem::create_directories(home / "cfg");
  const auto original = home.write("cfg/vabe.json", "{\"paused\": false}\n");
  home.write("a-file", "");
  // These words are well formed but the folders are not usable, which gives status 1. In the first
  // case src does exist, and it still must not be shared, because the other path fails.
  const struct {
    std::vector<std::string> line;
    std::string says;
  } failures[] = {
      // A folder that is not there is named, and nothing is shared.
      {{"config", "add-root", (home / "src").string(), (home / "no-such-folder").string()},
       "vabe-app: config add-root: there is no folder \"" + (home / "no-such-folder").string() +
           "\"; nothing was changed\n"},
      {{"config", "add-root", (home / "a-file").string()},
       "vabe-app: config add-root: \"" + (home / "a-file").string() + "\" is not a folder; nothing was changed\n"},
  };
  // Made before the commands run, so that no-such-folder is the only path missing in the first
  // failure.
  std::filesystem::create_directories(home / "src");
  for (const auto& c : failures) {
    const Called called = run(c.line);
    EXPECT_EQ(called.status, 1);
    EXPECT_EQ(called.err, c.says);
    EXPECT_EQ(called.out, "");
  }
  for (const auto& c : cases) {
    const Called called = run(c.line);
    EXPECT_EQ(called.status, c.status) << c.says;
    EXPECT_NE(called.err.find(c.says), std::string::npos) << called.err;
  }
  // One comparison for both loops. It is byte for byte, so even rewriting the same value with
  // other spacing would show.
  EXPECT_EQ(testsupport::TemporaryFolder::read(original), "{\"paused\": false}\n");

  // "[1]" is valid JSON but not an object, and the other text stops before its value. Both must be
  // refused rather than replaced by a new file holding just the setting.
  for (const char* broken : {"[1]", "{\"paused\":"}) {
    home.write("cfg/vabe.json", broken);
    const Called called = run({"config", "set", "paused", "true"});
    EXPECT_EQ(called.status, 1);
    EXPECT_NE(called.err.find(file().string() + " cannot be read: "), std::string::npos) << called.err;
    EXPECT_EQ(testsupport::TemporaryFolder::read(file()), broken);
  }
}

}  // namespace
