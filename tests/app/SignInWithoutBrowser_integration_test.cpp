// vabe-app sign in as a user meets it where no browser opens: a real vabe-app process
// against the fake service, with a $BROWSER that fails. The page's address is printed
// before the wait begins, the failure is said, and the user (a fake browser here) can
// still finish by opening the printed page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/AppProgram.h"
#include "support/AppSignInByHand.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(SignInWithoutBrowser, PrintsThePageAtOnceAndSaysTheBrowserFailed) {
  if (testsupport::appProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  testsupport::FakeService service;
  testsupport::TemporaryFolder folder;
  // A "browser" that hands the address it was given to the test, then fails as one
  // that cannot show a page does. It runs only after vabe-app printed what it had to.
  const auto browser = folder.write("failing-browser",
                                    "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url.part\"\nmv \"$0.url.part\" \"$0.url\"\nexit 1\n");
  ::chmod(browser.c_str(), 0700);

  // The user opens the printed page by hand.
  const auto signIn = testsupport::signInByHand(service, folder / "cfg", browser.string(), browser.string() + ".url",
                                                [](const std::string& handed) { return handed; });
  const std::string& page = signIn.handed;
  const auto& result = signIn.result;
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output,
            "Open this page in your browser to sign in:\n  " + page +
                "\nWaiting for the browser to come back (Ctrl-C cancels)\u2026\n"
                "Signed in as ada@example.com to organization org_01ADA.\n");
  EXPECT_EQ(result.errors, "vabe-app: sign in: the browser could not be started: $BROWSER (\"" + browser.string() +
                               "\") ended with status 1; open the page above yourself\n");
  EXPECT_TRUE(page.starts_with(service.origin() + "/user_management/authorize?"));
  EXPECT_TRUE(fs::exists(folder / "cfg/token.json"));
}

}  // namespace
