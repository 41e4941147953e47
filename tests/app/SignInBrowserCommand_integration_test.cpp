// vabe-app sign in with a $BROWSER as users set it: a command with arguments, "%s" where
// the page goes, several commands separated by ":" of which the first that starts opens
// the page. A real vabe-app process against the fake service; the "browser" writes down
// the words it was given, and the user then opens the page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/AppProgram.h"
#include "support/AppSignInByHand.h"
#include "support/TemporaryFolder.h"

namespace {

// The page in what the browser was given: it begins at the service's address.
std::string pageIn(const std::string& words, const std::string& origin) {
  const auto at = words.find(origin);
  return at == std::string::npos ? "" : words.substr(at, words.find('\n', at) - at);
}

std::string replaced(std::string text, const std::string& mark, const std::string& by) {
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
    text.replace(at, mark.size(), by);
  return text;
}

TEST(SignInBrowserCommand, EachCommandGetsThePageAsOneArgument) {
  if (testsupport::appProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  const struct {
    std::string browser;  // BROWSER is the program, then these words
    std::string words;    // what the program was given, one a line; PAGE stands for the page
  } cases[] = {
      {"BROWSER --new-window", "--new-window\nPAGE\n"},
      {"BROWSER --app=%s --incognito", "--app=PAGE\n--incognito\n"},
      {"BROWSER 100%% %s", "100%\nPAGE\n"},
      // The first command that starts opens the page; nothing is said of the one before.
      {"no-such-browser-here %s:BROWSER  --private\t%s:BROWSER never", "--private\nPAGE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.browser);
    testsupport::FakeService service;
    testsupport::TemporaryFolder folder;
    // Writes each word it was given on a line of its own, then ends as a browser that
    // opened the page does.
    const auto program = folder.write("browser", "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\n' \"$word\"; done > "
                                                 "\"$0.words.part\"\nmv \"$0.words.part\" \"$0.words\"\n");
    ::chmod(program.c_str(), 0700);

    const auto signIn =
        testsupport::signInByHand(service, folder / "cfg", replaced(c.browser, "BROWSER", program.string()),
                                  program.string() + ".words",
                                  [&](const std::string& words) { return pageIn(words, service.origin()); });
    const std::string page = pageIn(signIn.handed, service.origin());
    EXPECT_TRUE(page.starts_with(service.origin() + "/user_management/authorize?")) << signIn.handed;
    // An address with "&" and "=" in it: one word, whatever a shell would make of it.
    EXPECT_NE(page.find('&'), std::string::npos);
    EXPECT_EQ(signIn.handed, replaced(c.words, "PAGE", page));
    EXPECT_EQ(signIn.result.exitCode, 0) << signIn.result.errors;
    EXPECT_EQ(signIn.result.errors, "");
    EXPECT_EQ(signIn.result.output, "Open this page in your browser to sign in:\n  " + page +
                                        "\nWaiting for the browser to come back (Ctrl-C cancels)\u2026\n"
                                        "Signed in as ada@example.com to organization org_01ADA.\n");
  }
}

}  // namespace
