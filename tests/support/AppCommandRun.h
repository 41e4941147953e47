#pragma once
// Runs one vabe-app command line in process, as a user would type it, and
// gives what it printed and its exit status.
#include <sstream>
#include <string>
#include <vector>

#include "app/AppCommand.h"

namespace testsupport {

struct AppCommandRun {
  int status;
  std::string out, err;
};

inline AppCommandRun runAppCommandLine(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  app::AppContext context{out, err, {}, {}, {}, false};
  const int status = app::runAppCommand(arguments, context);
  return {status, out.str(), err.str()};
}

}  // namespace testsupport
