#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/AppLineCases.h"
#include "support/AppProgram.h"
#include "support/TemporaryFolder.h"

// vabe-app's words as a user meets them, each call a process of its own run from a
// folder in the home folder: help about help, a word too many named, shared folders
// removed by the path they were added by, and an origin that can only be a web address.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class AppCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (appProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
    fs::create_directories(home / "work/roots/r1");
    fs::create_directories(home / "work/roots/r2");
  }

  // Run from ~/work, with this test's home and configuration folders.
  ProgramResult run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> line{"--config-dir", (home / "cfg").string()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return runApp(line, {.environment = {"HOME=" + home.path().string()}, .folder = home / "work"});
  }

  using Case = AppLineCase;
  // Runs the cases in order: each may build on what the ones before changed.
  void runInOrder(const std::vector<Case>& cases) const {
    expectAppLinesInOrder(cases, [this](const std::vector<std::string>& line) { return run(line); });
  }

  TemporaryFolder home;
};

TEST_F(AppCommandLine, HelpHelpIsTheUsageOfHelp) {
  const ProgramResult called = run({"help", "help"});
  EXPECT_EQ(called.exitCode, 0) << called.errors;
  EXPECT_EQ(firstLine(called.output), "usage: vabe-app [options] help [COMMAND]");
  EXPECT_EQ(called.errors, "");
  EXPECT_EQ(run({"help", "--help"}).output, called.output);
}

TEST_F(AppCommandLine, AWordTooManyIsNamed) {
  runInOrder({
      {{"approve", "apr_1", "apr_2"}, 2, "",
       "vabe-app: approve: takes one APPROVAL_ID, not also \"apr_2\"\nrun \"vabe-app help approve\" for its usage\n"},
      {{"deny", "apr_1", "now", "please"}, 2, "",
       "vabe-app: deny: takes one APPROVAL_ID, not also \"now\"\nrun \"vabe-app help deny\" for its usage\n"},
      {{"help", "drive", "on", "now"}, 2, "",
       "vabe-app: help: one word too many: \"now\"\nrun \"vabe-app help drive on\" for its usage\n"},
      {{"help", "help", "me"}, 2, "", "vabe-app: help: one word too many: \"me\"\nrun \"vabe-app help help\" for its usage\n"},
  });
}

TEST_F(AppCommandLine, SharedFoldersAreSaidAsAddedOrAlreadySharedAndRemovedByTheirPath) {
  const std::string providerOn = "The shell provider was off; it is on now (providers.shell.enabled true).\n";
  runInOrder({
      {{"config", "add-root", "roots/r1"}, 0, "Now shared: ~/work/roots/r1\n" + providerOn, ""},
      {{"config", "add-root", (home / "work/roots/r1/").string()}, 0, "Already shared: ~/work/roots/r1\n", ""},
      {{"config", "add-root", "roots/r1", "roots/r2", "./roots/r2"},
       0,
       "Already shared: ~/work/roots/r1\nNow shared: ~/work/roots/r2\n",
       ""},
      // The relative path add-root took, read from the same folder.
      {{"config", "remove-root", "roots/r1"}, 0, "No longer shared: ~/work/roots/r1\n", ""},
      {{"config", "remove-root", "roots/r1"},
       1,
       "",
       "vabe-app: config remove-root: \"roots/r1\" (~/work/roots/r1) is not a shared folder; the folders are: "
       "~/work/roots/r2\n"},
      // As config get shows it.
      {{"config", "get", "providers.shell.roots"}, 0, "~/work/roots/r2\n", ""},
      {{"config", "remove-root", "~/work/roots/r2"},
       0,
       "No longer shared: ~/work/roots/r2\n"
       "No folder is shared now; the shell provider is off (providers.shell.enabled false).\n",
       ""},
  });
}

TEST_F(AppCommandLine, TheOriginIsAnAddressTheSessionMayGoTo) {
  const auto refused = [](const std::string& word) {
    return "vabe-app: config set: origin is an https URL, or an http one to this machine (your session goes "
           "there), not \"" +
           word + "\"\nrun \"vabe-app help config\" for its usage\n";
  };
  std::vector<Case> cases;
  for (const std::string origin : {"https://vabe.example", "http://127.0.0.1:4000", "http://localhost:8080/qm"}) {
    cases.push_back({{"config", "set", "origin", origin}, 0, "", ""});
    cases.push_back({{"config", "get", "origin"}, 0, origin + "\n", ""});
  }
  for (const std::string word : {"not a url", "ftp://vabe.example", "http://vabe.example", "vabe.example", "https://",
                                 "", "mailto:ada@vabe.example"})
    cases.push_back({{"config", "set", "origin", word}, 2, "", refused(word)});
  // The last origin it took stays.
  cases.push_back({{"config", "get", "origin"}, 0, "http://localhost:8080/qm\n", ""});
  runInOrder(cases);
}

}  // namespace
