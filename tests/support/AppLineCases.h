#pragma once
// A table of vabe-app command lines, each with the status and the whole output
// a user should see, checked one after another: each line may build on what the
// ones before it changed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace testsupport {

struct AppLineCase {
  std::vector<std::string> line;
  int status;
  std::string out;  // all of standard output
  std::string err;  // all of standard error
};

inline void expectAppLinesInOrder(const std::vector<AppLineCase>& cases,
                                  const std::function<ProgramResult(const std::vector<std::string>&)>& run) {
  for (const auto& c : cases) {
    const std::string shown = testing::PrintToString(c.line);
    const ProgramResult called = run(c.line);
    EXPECT_EQ(called.exitCode, c.status) << shown << "\n" << called.errors;
    EXPECT_EQ(called.output, c.out) << shown;
    EXPECT_EQ(called.errors, c.err) << shown;
  }
}

}  // namespace testsupport
