// `vabe-app drive status` only reads: a real vabe-app process never makes the
// containers folder, wherever --containers, VABE_GROUP_CONTAINERS or the default
// points. With Drive in Finder on, a missing folder fails the row with its path
// and the setting that chose it; off, the row is as it always was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/AppProgram.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TemporaryFolder;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DriveStatusContainers, StatusMakesNoContainersFolderAndNamesAMissingOne) {
  if (testsupport::appProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  struct Case {
    const char* name;
    bool on;                               // vabe-app.json names an organization
    std::vector<std::string> options;      // before the command
    std::vector<std::string> environment;  // on top of the defaults below
    int status;
    std::string said;  // in standard output; "" for no word of the containers
  };
  TemporaryFolder folder;
  const fs::path root = folder.path();
  const std::string typo = (root / "typo/containers").string();
  const std::string nowhere = (root / "nowhere").string();
  const std::string defaultFolder = (root / "data/vabe/group-containers").string();
  const Case cases[] = {
      {"off, a mistyped --containers", false, {"--containers", typo}, {}, 0, ""},
      {"off, the default never made", false, {}, {}, 0, ""},
      {"on, a mistyped --containers", true, {"--containers", typo}, {}, 1,
       "there is no app-group containers folder " + typo + " (named by --containers)."},
      {"on, VABE_GROUP_CONTAINERS pointing nowhere", true, {}, {"VABE_GROUP_CONTAINERS=" + nowhere}, 1,
       "there is no app-group containers folder " + nowhere + " (named by VABE_GROUP_CONTAINERS)."},
      {"on, the default never made", true, {}, {}, 1,
       "there is no app-group containers folder " + defaultFolder +
           " (the default, $XDG_DATA_HOME/vabe/group-containers)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "cfg");
    fs::create_directories(root / "data");
    if (c.on) folder.write("cfg/vabe-app.json", "{\"driveOrgId\": \"org_1\"}\n");
    else fs::create_directories(root / "cfg");
    const auto before = TemporaryFolder::entriesUnder(root);

    std::vector<std::string> line{"--config-dir", (root / "cfg").string()};
    line.insert(line.end(), c.options.begin(), c.options.end());
    line.insert(line.end(), {"drive", "status"});
    std::vector<std::string> environment{"VABE_GROUP_CONTAINERS=", "XDG_DATA_HOME=" + (root / "data").string(),
                                         "HOME=" + (root / "home").string()};
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    const auto status = testsupport::runApp(line, {.environment = environment});

    EXPECT_EQ(status.exitCode, c.status) << status.output << status.errors;
    EXPECT_TRUE(has(status.output, c.on ? "Drive in Finder: " : "Drive in Finder: off\n")) << status.output;
    if (!c.said.empty()) EXPECT_TRUE(has(status.output, c.said)) << status.output;
    else EXPECT_FALSE(has(status.output, "containers folder")) << status.output;
    EXPECT_EQ(TemporaryFolder::entriesUnder(root), before);
  }
}

}  // namespace
