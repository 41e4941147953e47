// vabe-drive-host: plays the File Provider system for one Drive domain, one command per call.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "host/HostCommand.h"
#include "platform/posix/InterruptWatch.h"

int main(int argc, char** argv) {
  // First, before any thread starts: Ctrl-C and SIGTERM become a stop request.
  platform::InterruptWatch interrupts;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // Live progress only where a person watches it.
  std::ostream* terminal = isatty(STDERR_FILENO) == 1 ? &std::cerr : nullptr;
  const int status = host::runHostCommand(arguments, std::cout, std::cerr, interrupts.token(), terminal);
  std::cout.flush();
  return interrupts.signal() != 0 ? interrupts.exitStatus() : status;
}
