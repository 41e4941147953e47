#include "platform/system/Workspace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

// Opening a page in the browser: a browser that cannot be started, or that fails at
// once, is told apart from one that runs, with the reason a user can act on.

namespace {

const platform::URL page = *platform::URL::make("http://127.0.0.1:9/authorize?state=x");

class Workspace : public testing::Test {
 protected:
  void SetUp() override { platform::WorkspaceStandIn::useStandard(); }

  // A program that takes the address as its one argument and ends with `status`.
  std::string browser(const std::string& name, int status) {
    const auto file = folder.write(name, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.opened\"\nexit " +
                                             std::to_string(status) + "\n");
    ::chmod(file.c_str(), 0700);
    return file.string();
  }

  testsupport::TemporaryFolder folder;
  testsupport::ScopedEnvironment environment;
};

TEST_F(Workspace, SaysWhyNoBrowserOpened) {
  const std::string failing = browser("failing", 3);
  const std::string missing = (folder / "no-such-browser").string();
  const struct {
    std::optional<std::string> browser, path;
    std::optional<std::string> problem;
  } cases[] = {
      {failing, std::nullopt, "$BROWSER (\"" + failing + "\") ended with status 3"},
      {missing, std::nullopt, "$BROWSER (\"" + missing + "\") could not be started (No such file or directory)"},
      // Neither a browser nor xdg-open on the PATH.
      {std::nullopt, folder.path().string(),
       "xdg-open could not be started (No such file or directory); $BROWSER is not set"},
      {"", folder.path().string(), "xdg-open could not be started (No such file or directory); $BROWSER is not set"},
      {browser("working", 0), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    environment.set("BROWSER", c.browser);
    if (c.path) environment.set("PATH", c.path);
    EXPECT_EQ(platform::openURLProblem(page), c.problem) << c.browser.value_or("(unset)");
    EXPECT_EQ(platform::openURL(page), !c.problem);
  }
  // The browser got the address as its one argument.
  EXPECT_EQ(testsupport::TemporaryFolder::read(folder / "working.opened"), page.absoluteString());
}

TEST_F(Workspace, ABrowserThatKeepsRunningCountsAsOpened) {
  const auto file = folder.write("lingering", "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n");
  ::chmod(file.c_str(), 0700);
  environment.set("BROWSER", file.string());
  EXPECT_EQ(platform::openURLProblem(page), std::nullopt);
  // It is still running after the moment it had to fail in; the test ends it.
  const pid_t browser = std::stoi(testsupport::TemporaryFolder::read(folder / "lingering.pid"));
  EXPECT_EQ(::kill(browser, SIGTERM), 0);
}

}  // namespace
