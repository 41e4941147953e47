// vabe-drive-host: plays the File Provider system for one Drive domain, one command per call.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host/HostCommand.h"
#include "platform/posix/InterruptWatch.h"
#include "platform/tasks/Task.h"

int main(int argc, char** argv) {
  // First, before any thread starts: Ctrl-C and SIGTERM become a stop request.
  platform::InterruptWatch interrupts;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // Live progress only where a person watches it.
  std::ostream* terminal = isatty(STDERR_FILENO) == 1 ? &std::cerr : nullptr;
  const int status =
      host::runHostCommand(arguments, std::cout, std::cerr, interrupts.token(), terminal, interrupts.again());
  const int exitStatus = interrupts.signal() != 0 ? interrupts.exitStatus() : status;
  std::cout.flush();
  std::cerr.flush();
  // Work a cancelled request left to others (a listing they share) may run on
  // for a while: the program does not wait for it, and ends as a kill would end
  // it, which loses nothing; ending normally would tear down what it still uses.
  if (!platform::waitForRunningTasks(std::chrono::milliseconds(200))) std::_Exit(exitStatus);
  return exitStatus;
}
