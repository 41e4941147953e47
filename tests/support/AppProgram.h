#pragma once
// vabe-app as a user meets it: a process of its own, started the way a shell starts it,
// its configuration folder given with --config-dir.
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace testsupport {

// The vabe-app program ctest built; "" when the test does not run through ctest.
std::string appProgram();

// One vabe-app command line (the words after the program's name), run to its end.
ProgramResult runApp(const std::vector<std::string>& arguments, const ProgramOptions& options = {});

}  // namespace testsupport
