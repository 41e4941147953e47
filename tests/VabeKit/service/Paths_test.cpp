/*
 * Checks where the program keeps its files: QM_CONFIG_DIR comes first, then the folder the app has
 * configured, then .config/qm under the home folder. An empty value counts as unset at either
 * step. The config, socket, token and log paths all lie directly in the chosen folder.
 */
#include "VabeKit/service/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>

using VabeKit::VabePaths;
namespace fs = std::filesystem;

TEST(VabePaths, ChoosesTheFolder) {
  const fs::path home = "/home/ada";
  // Relative folders are resolved against the working directory, which differs between runs, so
  // the expected paths are built from it.
  const fs::path current = fs::current_path();
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<std::string> configDir;
    fs::path dir;
  };
  const Case cases[] = {
      {"environment wins", {{"QM_CONFIG_DIR", "/opt/qm"}}, "/elsewhere", "/opt/qm/"},
      {"empty environment lets the app decide", {{"QM_CONFIG_DIR", ""}}, "/opt/qm", "/opt/qm/"},
      {"neither", {}, std::nullopt, "/home/ada/.config/qm/"},
      {"both empty", {{"QM_CONFIG_DIR", ""}}, "", "/home/ada/.config/qm/"},
      {"other variables do not count", {{"QM_CONFIG", "/x"}}, std::nullopt, "/home/ada/.config/qm/"},
      {"tilde alone", {}, "~", "/home/ada/"},
      {"tilde and slash", {}, "~/", "/home/ada/"},
      {"tilde path", {}, "~/work/qm", "/home/ada/work/qm/"},
      {"tilde in the environment", {{"QM_CONFIG_DIR", "~/cfg"}}, std::nullopt, "/home/ada/cfg/"},
      {"another user's tilde is a relative path", {}, "~other/x", current / "~other/x/"},
      {"relative", {}, "conf", current / "conf/"},
      {"dot segments resolved", {}, "/opt/./qm/../vabe/", "/opt/vabe/"},
      {"trailing slash kept once", {}, "/opt/qm///", "/opt/qm/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A trailing slash counts when fs::path values are compared, so "/opt/qm" would not equal
    // "/opt/qm/"; each expected folder therefore ends in one.
    EXPECT_EQ(VabePaths::standard(c.environment, c.configDir, home).dir, c.dir);
  }
}

TEST(VabePaths, NamesTheFourFiles) {
  const auto paths = VabePaths::standard({}, std::nullopt, "/home/ada");
  EXPECT_EQ(paths.config(), "/home/ada/.config/qm/vabe.json");
  EXPECT_EQ(paths.socket(), "/home/ada/.config/qm/vabed.sock");
  EXPECT_EQ(paths.token(), "/home/ada/.config/qm/token.json");
  EXPECT_EQ(paths.log(), "/home/ada/.config/qm/vabed.log");
}

TEST(VabePaths, DefaultIsNotStandardized) {
  // The home folder is taken as given; only a chosen folder is resolved.
  EXPECT_EQ(VabePaths::standard({}, std::nullopt, "/home/ada/../bob").dir, "/home/ada/../bob/.config/qm/");
}
