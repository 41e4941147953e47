#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VabeKit/service/Session.h"
#include "app/AppSettings.h"
#include "support/AppLineCases.h"
#include "support/AppProgram.h"
#include "support/FakeService.h"
#include "support/TemporaryFolder.h"

// Names vabe-app prints from outside, in real processes: settings of vabe.json that the
// daemon or another program wrote, folders, its own configuration folder, and the words
// of the service and the user. A line break or a control character in one is shown
// escaped, as vabe-drive-host and daemon watch show it, so one name never becomes two lines.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class AppShownNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (appProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
    fs::create_directories(config);
    fs::create_directories(home / "e\nf");
    home.write("c\nd/vabe.json", nlohmann::json::parse(R"({
        "device": {"id": "d\n1", "slug": "stu\tdio", "name": "Studio\nMac"},
        "mcp": [{"slug": "no\ntes"}],
        "providers": {"shell": {"roots": ["~/a\nb", "/srv/c\u001bd"]}}})").dump());
  }

  ProgramResult run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> line{"--config-dir", config.string()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    const auto env = service.environment();
    return runApp(line, {.environment = {"HOME=" + home.path().string(), "QM_API_URL=" + env.apiUrl,
                                         "QM_APP_URL=" + env.appUrl, "QM_WORKOS_API_URL=" + env.workosApiUrl,
                                         "QM_WORKOS_CLIENT_ID=" + env.workosClientId}});
  }

  using Case = AppLineCase;
  // Runs the cases in order: each may build on what the ones before changed.
  void runInOrder(const std::vector<Case>& cases) const {
    expectAppLinesInOrder(cases, [this](const std::vector<std::string>& line) { return run(line); });
  }

  FakeService service;
  TemporaryFolder home;
  const fs::path config = home / "c\nd";
  // The configuration folder as every message names it.
  const std::string configShown = home.path().string() + "/c\\nd";
};

TEST_F(AppShownNames, SettingsAndFoldersStayOneLineEach) {
  runInOrder({
      {{"config", "get", "device"}, 0, "Studio\\nMac (stu\\tdio, id d\\n1)\n", ""},
      {{"config", "get", "providers.shell.roots"}, 0, "~/a\\nb\n/srv/c\\x1bd\n", ""},
      {{"config", "get"},
       0,
       "origin (not set)\n"
       "device Studio\\nMac (stu\\tdio, id d\\n1)\n"
       "paused false\n"
       "keepAwake.mode working\n"
       "keepAwake.onBattery false\n"
       "notifications.approvals true\n"
       "providers.shell.enabled false\n"
       "providers.browser.enabled false\n"
       "providers.screen.enabled false\n"
       "providers.ssh.enabled false\n"
       "providers.viewer.enabled false\n"
       "providers.mcp.enabled true\n"
       "providers.shell.roots ~/a\\nb, /srv/c\\x1bd\n"
       "mcp.no\\ntes.enabled true\n",
       ""},
      {{"config", "add-root", (home / "e\nf").string()},
       0,
       "Now shared: ~/e\\nf\nThe shell provider was off; it is on now (providers.shell.enabled true).\n",
       ""},
      {{"config", "remove-root", "~/a\nb"}, 0, "No longer shared: ~/a\\nb\n", ""},
      {{"config", "remove-root", "/no\nwhere"},
       1,
       "",
       "vabe-app: config remove-root: \"/no\\nwhere\" is not a shared folder; the folders are: /srv/c\\x1bd, "
       "~/e\\nf\n"},
      {{"config", "add-root", (home / "g\nh").string()},
       1,
       "",
       "vabe-app: config add-root: there is no folder \"" + home.path().string() +
           "/g\\nh\"; nothing was changed\n"},
  });
}

TEST_F(AppShownNames, WordsOfTheUserStayOneLine) {
  runInOrder({
      {{"config", "set", "paused", "yes\nno"},
       2,
       "",
       "vabe-app: config set: paused is true or false, not \"yes\\nno\"\nrun \"vabe-app help config\" for its usage\n"},
      {{"config", "set", "colour\n", "red"},
       2,
       "",
       "vabe-app: config set: unknown setting \"colour\\n\"\nrun \"vabe-app help config\" for its usage\n"},
      {{"drive\non"}, 2, "", "vabe-app: unknown command \"drive\\non\"\nrun \"vabe-app help\" for the usage\n"},
      {{"drive", "on", "now\tplease"},
       2,
       "",
       "vabe-app: drive on: takes no arguments, not \"now\\tplease\"\nrun \"vabe-app help drive\" for its usage\n"},
      // A zero-width space would make the word read as the command it is not.
      {{"dri\u200Bve"}, 2, "", "vabe-app: unknown command \"dri\\u200Bve\"\nrun \"vabe-app help\" for the usage\n"},
      {{"drive", "\uFEFFon"},
       2,
       "",
       "vabe-app: unknown drive command \"\\uFEFFon\"\nrun \"vabe-app help drive\" for its usage\n"},
      // Words that are not UTF-8 are named with their bytes.
      {{"config", "set", "paused", "tru\xff" "e"},
       2,
       "",
       "vabe-app: config set: takes UTF-8 text only, not \"tru\\xffe\"\nrun \"vabe-app help config\" for its usage\n"},
      {{"config", "add-root", (home / "ab\xe9").string()},
       2,
       "",
       "vabe-app: config add-root: takes UTF-8 text only, not \"" + home.path().string() +
           "/ab\\xe9\"\nrun \"vabe-app help config\" for its usage\n"},
  });
}

// Invisible characters in what vabe-app's own settings and vabe.json hold: each shown as
// an escape, so that a name never passes for another; a line break stays in its line.
TEST_F(AppShownNames, InvisibleCharactersInSettingsShowAsEscapes) {
  home.write("c\nd/vabe-app.json", nlohmann::json{{"driveOrgId", "org\n1\u200B"}}.dump());
  home.write("c\nd/vabe.json", nlohmann::json{{"device", {{"id", "d1"}, {"slug", "\uFEFFstudio"}, {"name", "Stu\u200Bdio"}}}}.dump());
  runInOrder({{{"config", "get", "device"}, 0, "Stu\\u200Bdio (\\uFEFFstudio, id d1)\n", ""}});

  const ProgramResult row = run({"--containers", (home / "containers").string(), "drive", "status"});
  EXPECT_EQ(row.exitCode, 1) << row.errors;
  EXPECT_TRUE(row.output.ends_with("\nOrganization: org\\n1\\u200B\n")) << row.output;
  EXPECT_EQ(row.output.find("org\n"), std::string::npos) << row.output;
  EXPECT_EQ(row.output.find("\u200B"), std::string::npos) << row.output;
}

TEST_F(AppShownNames, TheConfigurationFolderAndTheServicesWordsStayOneLine) {
  const std::string notRunning =
      "vabed is not running: nothing listens on " + configShown +
      "/vabed.sock. vabed makes its socket in the configuration folder when it starts (the Mac app starts it); start "
      "it with this folder, or name the folder it uses with --config-dir or $QM_CONFIG_DIR.\n";
  // A session of a user whose email and organization hold line breaks, good until 2100.
  VabeKit::StoredSession session;
  session.access = service.issueAccessToken("user_01ADA", "org\n1");
  session.refresh = "refresh";
  session.orgId = "org\n1";
  session.expiresAt = 4102444800000;
  session.saveTo(config / "token.json");
  app::AppSettings(config / "vabe-app.json").setSignedInUser("user_01ADA", "ada\n@example.com");
  service.onGraph("approveApproval", [](const FakeGraphCall&) {
    return FakeServiceReply::graphError("the card\nis gone", "GONE");
  });

  runInOrder({
      {{"session"},
       0,
       "Signed in as ada\\n@example.com to organization org\\n1.\n"
       "The session is good until 2099-12-31 23:59 UTC; it is refreshed when needed.\n",
       ""},
      {{"daemon", "watch"}, 1, "", "vabe-app: daemon watch: " + notRunning},
      {{"approve", "apr_1"},
       1,
       "",
       "vabe-app: approve: this machine is not linked to a Quillmere origin yet (no daemon answered, and " +
           configShown + "/vabe.json names none); nothing was sent\n"},
      {{"config", "set", "origin", service.origin()}, 0, "", ""},
      {{"approve", "apr_1"}, 1, "", "vabe-app: approve: The decision failed (HTTP 200): the card\\nis gone.\n"},
      {{"sign", "out"}, 0, "Signed out: " + configShown + "/token.json is removed.\n", ""},
  });
  // daemon status shows the app's row without a daemon, then says why.
  const ProgramResult status = run({"daemon", "status"});
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_EQ(status.errors, "vabe-app: daemon status: " + notRunning);

  // The settings row names a file it cannot read; its reason is the JSON reader's.
  home.write("c\nd/vabe-app.json", "{\"half\": ");
  const ProgramResult row = run({"--containers", (home / "containers").string(), "drive", "status"});
  EXPECT_EQ(row.exitCode, 1);
  EXPECT_TRUE(row.output.starts_with("Drive in Finder: off \u2014 Not working\n  ! Vabe's settings file " + configShown +
                                     "/vabe-app.json cannot be read: "))
      << row.output;
  EXPECT_EQ(row.output.find("c\nd"), std::string::npos) << row.output;
}

}  // namespace
