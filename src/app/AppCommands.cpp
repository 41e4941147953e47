#include "app/AppCommand.h"
#include "app/DriveCommands.h"
#include "app/SessionCommands.h"

namespace app {

// Each group of commands adds its list here.
AppCommands allAppCommands() {
  AppCommands all;
  auto add = [&](AppCommands group) {
    for (auto& command : group) all.push_back(std::move(command));
  };
  add(sessionCommands());
  add(driveCommands());
  return all;
}

}  // namespace app
