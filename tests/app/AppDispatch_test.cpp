#include <gtest/gtest.h>

#include "support/AppCommandRun.h"

// The dispatcher of vabe-app over the real command list: options, usage and the
// exit statuses a script can rely on.

namespace {

using Called = testsupport::AppCommandRun;

Called run(const std::vector<std::string>& arguments) { return testsupport::runAppCommandLine(arguments); }

TEST(AppDispatch, UsageAndTheLinesItDoesNotUnderstand) {
  const Called help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: vabe-app"), std::string::npos);

  struct Case {
    std::vector<std::string> line;
    const char* says;
  };
  for (const Case& c : std::initializer_list<Case>{{{}, "no command given"},
                                                   {{"--bogus"}, "unknown option --bogus"},
                                                   {{"--config-dir"}, "--config-dir needs a value"},
                                                   {{"frobnicate"}, "unknown command \"frobnicate\""}}) {
    const Called called = run(c.line);
    EXPECT_EQ(called.status, 2);
    EXPECT_NE(called.err.find(c.says), std::string::npos) << called.err;
    EXPECT_NE(called.err.find("usage: vabe-app"), std::string::npos);
  }
}

}  // namespace
