#pragma once
// Runs an outside program with fixed arguments (no shell), feeding it text on
// stdin and collecting stdout and stderr. For peer tests and benchmarks that
// compare our code with a real reference program.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  int signal = 0;     // the signal that ended it, when one did
  std::string output;
  std::string errors;
};

struct ProgramOptions {
  // "NAME=value" entries set on top of this process's environment; of two of one name, the later counts.
  std::vector<std::string> environment{};
  std::function<void(int pid)> started{};  // told the program's process id as soon as it runs
  std::filesystem::path folder{};           // the folder it runs in; empty: this process's
  // told all the program wrote to stderr so far, each time it writes more
  std::function<void(const std::string& errors)> errorsSoFar{};
  // Signals the program starts with ignored, as a shell without job control starts a
  // background job (`cmd &` in a script ignores Ctrl-C). Ctrl-C and SIGTERM not named
  // here start as they do by default, however this test process was started.
  std::vector<int> startIgnoring{};
};

// argv[0] is the program's absolute path. Throws std::system_error when it cannot be started.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input,
                         const ProgramOptions& options = {});

// Whether process `pid` has ended (gone, or a zombie its parent has not reaped),
// waiting for that as long as a loaded machine may need (a minute).
bool processEnds(int pid);

// The project's source folder: $VABE_SOURCE_DIR, else the folder this build was configured from.
std::filesystem::path sourceDirectory();

}  // namespace testsupport
