#pragma once
// Runs an outside program the way the app runs its helpers: by argument list,
// never through a command line for a shell; with standard input from /dev/null;
// in a session and process group of its own (so no controlling terminal); with
// no descriptor of ours but its standard output and error; and ended, with
// everything it started in its group, when a time limit passes or the caller
// cancels.
#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {

struct ProgramRunOptions {
  // The program's whole environment, as "NAME=value" entries (see
  // platform/ProcessEnvironment.h for this process's own).
  std::vector<std::string> environment;
  // After this the program's process group is killed.
  std::chrono::duration<double> timeLimit{30};
  // How much of each output is kept: its last bytes, up to this many.
  std::size_t outputLimit = 1 << 20;
};

struct ProgramRun {
  std::string output;             // standard output (its tail, see outputLimit)
  std::string errors;             // standard error (its tail)
  std::optional<int> exitStatus;  // when the program exited
  std::optional<int> signal;      // when a signal ended it
  bool timedOut = false;          // ended by the time limit
};

// Runs `executable` (an absolute path) with `arguments` (argv[1] on; argv[0] is
// the executable) and waits for it. Once the program itself has ended, whatever
// it left running in its process group is killed too, so nothing of the run
// lingers. Throws std::system_error when the program cannot be started, and
// CancellationError, after killing its process group, when `stop` is stopped.
ProgramRun runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                      const ProgramRunOptions& options, std::stop_token stop);

}  // namespace platform
