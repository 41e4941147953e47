// vabe-drive-host: plays the File Provider system for one Drive domain, one command per call.
#include <iostream>
#include <string>
#include <vector>

#include "host/HostCommand.h"
#include "platform/InterruptWatch.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // Before any other thread starts: Ctrl-C and SIGTERM become a stop request.
  platform::InterruptWatch interrupts;
  const int status = host::runHostCommand(arguments, std::cout, std::cerr, interrupts.token());
  return interrupts.signal() ? interrupts.exitStatus() : status;
}
