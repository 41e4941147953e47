// vabe-app: what the Vabe Mac app does around the Drive and the daemon, one command per call.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/AppCommand.h"
#include "platform/posix/InterruptWatch.h"

int main(int argc, char** argv) {
  platform::InterruptWatch interrupts;
  app::AppContext context{std::cout, std::cerr, interrupts.token(), {}, {}, isatty(STDOUT_FILENO) == 1};
  const int status = app::runAppCommand(std::vector<std::string>(argv + 1, argv + argc), context);
  std::cout.flush();
  return interrupts.signal() != 0 ? interrupts.exitStatus() : status;
}
