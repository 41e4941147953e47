// vabe-app sign in as a user meets it where no browser opens: a real vabe-app process
// against the fake service, with a $BROWSER that fails. The page's address is printed
// before the wait begins, the failure is said, and the user (a fake browser here) can
// still finish by opening the printed page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "support/AppCommandRun.h"
#include "support/ChildProcess.h"
#include "support/FakeBrowser.h"
#include "support/FakeService.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

using testsupport::appProgram;

TEST(SignInWithoutBrowser, PrintsThePageAtOnceAndSaysTheBrowserFailed) {
  if (appProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  testsupport::FakeService service;
  testsupport::TemporaryFolder folder;
  // A "browser" that hands the address it was given to the test, then fails as one
  // that cannot show a page does. It runs only after vabe-app printed what it had to.
  const auto browser = folder.write("failing-browser",
                                    "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url.part\"\nmv \"$0.url.part\" \"$0.url\"\nexit 1\n");
  ::chmod(browser.c_str(), 0700);
  const auto env = service.environment();

  auto signIn = std::async(std::launch::async, [&] {
    return testsupport::runProgram({appProgram(), "--config-dir", (folder / "cfg").string(), "sign", "in"}, "",
                                   {{"QM_API_URL=" + env.apiUrl, "QM_APP_URL=" + env.appUrl,
                                     "QM_WORKOS_API_URL=" + env.workosApiUrl, "QM_WORKOS_CLIENT_ID=" + env.workosClientId,
                                     "BROWSER=" + browser.string()}});
  });
  // The user opens the printed page by hand.
  const fs::path handed = browser.string() + ".url";
  for (int waited = 0; !fs::exists(handed) && waited < 600; ++waited)
    ASSERT_NE(signIn.wait_for(std::chrono::milliseconds(100)), std::future_status::ready) << signIn.get().errors;
  ASSERT_TRUE(fs::exists(handed));
  const std::string page = testsupport::TemporaryFolder::read(handed);
  {
    testsupport::FakeBrowser user;
    user.open(*platform::URL::make(page));
    user.wait();
  }
  const auto result = signIn.get();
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
