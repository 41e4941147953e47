#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/fileprovider/AppGroupContainer.h"
#include "support/AppCommandRun.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

// vabe-app's options against the environment variables they stand for: what the user
// typed for this one call wins over what the shell keeps, and the README says so in
// the words the usage uses.

namespace {

namespace fs = std::filesystem;
using Called = testsupport::AppCommandRun;

class AppOptions : public testing::Test {
 protected:
  void SetUp() override {
    environment.set("HOME", home.path().string());
    environment.set("XDG_DATA_HOME", std::nullopt);
  }
  void TearDown() override { platform::AppGroupContainers::useStandard(); }

  testsupport::TemporaryFolder home;
  testsupport::ScopedEnvironment environment;
};

TEST_F(AppOptions, ConfigDirWinsOverTheVariable) {
  environment.set("QM_CONFIG_DIR", (home / "from-variable").string());
  const Called set = testsupport::runAppCommandLine(
      {"--config-dir", (home / "from-option").string(), "config", "set", "paused", "true"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_TRUE(fs::exists(home / "from-option/vabe.json"));
  EXPECT_FALSE(fs::exists(home / "from-variable"));

  // Without the option the variable decides, and then the home folder's.
  EXPECT_EQ(testsupport::runAppCommandLine({"config", "set", "paused", "true"}).status, 0);
  EXPECT_TRUE(fs::exists(home / "from-variable/vabe.json"));
  environment.set("QM_CONFIG_DIR", std::nullopt);
  EXPECT_EQ(testsupport::runAppCommandLine({"config", "set", "paused", "true"}).status, 0);
  EXPECT_TRUE(fs::exists(home / ".config/qm/vabe.json"));
}

TEST_F(AppOptions, ContainersWinOverTheVariable) {
  environment.set("QM_CONFIG_DIR", (home / "cfg").string());
  environment.set("VABE_GROUP_CONTAINERS", (home / "from-variable").string());
  // With Drive in Finder on, status reads the container, and names the one it looked for.
  home.write("cfg/vabe-app.json", "{\"driveOrgId\": \"org_1\"}\n");
  const Called status =
      testsupport::runAppCommandLine({"--containers", (home / "from-option").string(), "drive", "status"});
  // Status only reads: it names the folder the option chose, and makes neither.
  EXPECT_NE(status.out.find((home / "from-option").string() + " (named by --containers)"), std::string::npos)
      << status.out;
  EXPECT_EQ(status.out.find("from-variable"), std::string::npos) << status.out;
  EXPECT_FALSE(fs::exists(home / "from-option"));
  EXPECT_FALSE(fs::exists(home / "from-variable"));
}

// The README's section on vabe-app shows the usage's options as they stand.
TEST_F(AppOptions, TheReadmeDescribesTheOptionsInTheUsagesWords) {
  std::ifstream file(testsupport::sourceDirectory() / "README.md");
  ASSERT_TRUE(file) << "no README.md in " << testsupport::sourceDirectory();
  std::stringstream readme;
  readme << file.rdbuf();
  const std::string usage = testsupport::runAppCommandLine({"help"}).out;
  const auto options = usage.find("options, ");
  ASSERT_NE(options, std::string::npos) << usage;
  std::istringstream lines(usage.substr(options));
  std::size_t checked = 0;
  for (std::string line; std::getline(lines, line); ++checked)
    EXPECT_NE(readme.str().find("\n    " + line + "\n"), std::string::npos) << "README.md lacks the usage's line:\n" << line;
  EXPECT_GE(checked, 3u);
}

}  // namespace
