#include <gtest/gtest.h>

#include <sstream>

#include "app/AppCommand.h"

// The dispatcher of vabe-app over the real command list: options, usage and the
// exit statuses a script can rely on.

namespace {

struct Called {
  int status;
  std::string out, err;
};

Called run(std::vector<std::string> arguments) {
  std::ostringstream out, err;
  app::AppContext context{out, err, {}, {}, {}, false};
  const int status = app::runAppCommand(arguments, context);
  return {status, out.str(), err.str()};
}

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
