#pragma once
// Runs one vabe-app command line in process, as a user would type it, and
// gives what it printed and its exit status; or names the vabe-app program
// ctest built, for a test that runs it as a process of its own.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppCommand.h"

namespace testsupport {

struct AppCommandRun {
  int status;
  std::string out, err;
};

// "" when the test does not run through ctest.
inline std::string appProgram() {
  const char* buildDir = std::getenv("VABE_BUILD_DIR");
  return buildDir ? std::string(buildDir) + "/vabe-app" : "";
}

inline AppCommandRun runAppCommandLine(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  app::AppContext context{out, err, {}, {}, {}, false};
  const int status = app::runAppCommand(arguments, context);
  return {status, out.str(), err.str()};
}

}  // namespace testsupport
