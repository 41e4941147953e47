/*
 * Runs the host program as a child process for each pairing of a way to choose the containers
 * folder with a command, 6 by 5, so 30 runs. Every run must exit with 1, name the folder and its
 * setting on the error stream, and leave the disk as it was. All runs share one temporary tree,
 * whose listing is taken once before the first of them, so whatever one run leaves behind fails
 * the later ones too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// The host only reads what the app made: a containers folder that is not there
// (a mistyped --containers, a variable pointing nowhere, a default never made)
// is named with the setting that chose it, and no command creates it.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Joined to the containers folder to form the container path that the message must name, so it has
// to match the folder name the host looks for.
const std::string appGroup = "ZQ5R2M8WKT.io.quillmere.vabe";

TEST(HostContainers, AMissingContainersFolderIsNamedAndNeverMade) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  TemporaryFolder folder;
  const fs::path root = folder.path();
  folder.write("file", "not a folder");
  fs::create_directories(root / "empty");
  // `data` and `home` exist, so in the two default cases only the part below them is missing.
  fs::create_directories(root / "data");
  fs::create_directories(root / "home");
  // Where the defaults would lie: none of the settings below may lead elsewhere.
  const std::vector<std::string> unset{"VABE_GROUP_CONTAINERS=", "XDG_DATA_HOME=" + (root / "data").string(),
                                       "HOME=" + (root / "home").string()};
  struct Case {
    const char* name;
    std::vector<std::string> options;      // before the command
    std::vector<std::string> environment;  // on top of `unset`
    // Matched as a substring of the error stream, so other text may surround it.
    std::string said;
  };
  const Case cases[] = {
      {"a mistyped --containers under a folder that is not there",
       {"--containers", (root / "typo/containers").string()},
       {},
       "there is no app-group containers folder " + (root / "typo/containers").string() + " (named by --containers)"},
      {"VABE_GROUP_CONTAINERS pointing nowhere",
       {},
       {"VABE_GROUP_CONTAINERS=" + (root / "nowhere").string()},
       "there is no app-group containers folder " + (root / "nowhere").string() + " (named by VABE_GROUP_CONTAINERS)"},
      {"the default under XDG_DATA_HOME, never made",
       {},
       {},
       "there is no app-group containers folder " + (root / "data/vabe/group-containers").string() +
           " (the default, $XDG_DATA_HOME/vabe/group-containers)"},
      {"the default under HOME, never made",
       {},
       {"XDG_DATA_HOME="},
       "there is no app-group containers folder " + (root / "home/.local/share/vabe/group-containers").string() +
           " (the default, ~/.local/share/vabe/group-containers)"},
      {"a containers folder without the container",
       {"--containers", (root / "empty").string()},
       {},
       "there is no app-group container " + (root / "empty" / appGroup).string() +
           " (in the containers folder named by --containers)"},
      {"a file where the containers folder should be",
       {"--containers", (root / "file").string()},
       {},
       "the app-group containers folder " + (root / "file").string() + " (named by --containers) is not a folder"},
  };
  const std::vector<std::vector<std::string>> commands{
      {"domains"}, {"list"}, {"--domain", "org_1/docs", "list"}, {"get", "a.txt", (root / "out.txt").string()},
      {"changes"}};
  // Taken after the fixtures are written, as they would otherwise count as changes. `get` names
  // out.txt in this same tree, so an output file made before the failure shows up too.
  const auto before = TemporaryFolder::entriesUnder(root);
  for (const auto& c : cases) {
    for (const auto& command : commands) {
      // The last word alone tells commands apart loosely: both `list` forms read "list", and `get`
      // shows its output path.
      SCOPED_TRACE(std::string(c.name) + ": " + command.back());
      std::vector<std::string> argv{hostProgram()};
      argv.insert(argv.end(), c.options.begin(), c.options.end());
      argv.insert(argv.end(), command.begin(), command.end());
      auto environment = unset;
      // The case's entries go last because a name may then occur twice: the HOME case adds an
      // empty XDG_DATA_HOME= after the one set to root/data, and expects the later to win.
      environment.insert(environment.end(), c.environment.begin(), c.environment.end());
      const auto result = runProgram(argv, "", {.environment = environment});
      EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
      EXPECT_TRUE(has(result.errors, c.said)) << result.errors;
      EXPECT_TRUE(has(result.errors, "Turning Drive in Finder on (vabe-app drive on) makes the container"))
          << result.errors;
      EXPECT_EQ(TemporaryFolder::entriesUnder(root), before);
    }
  }
}

}  // namespace
