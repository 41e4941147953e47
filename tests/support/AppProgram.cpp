/*
 * Finds vabe-app through the VABE_BUILD_DIR variable and runs it with nothing on standard input,
 * its path put ahead of the caller's words.
 */
#include "support/AppProgram.h"

#include <cstdlib>

namespace testsupport {

std::string appProgram() {
  const char* buildDir = std::getenv("VABE_BUILD_DIR");
  return buildDir ? std::string(buildDir) + "/vabe-app" : "";
}

ProgramResult runApp(const std::vector<std::string>& arguments, const ProgramOptions& options) {
  std::vector<std::string> argv{appProgram()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, "", options);
}

}  // namespace testsupport
