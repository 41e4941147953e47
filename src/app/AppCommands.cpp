#include "app/AppCommand.h"
#include "app/ApprovalCommands.h"
#include "app/DaemonCommands.h"
#include "app/DriveCommands.h"
#include "app/SessionCommands.h"

namespace app {

AppCommands configCommands();  // ConfigCommands.cpp

// Each group of commands adds its list here.
AppCommands allAppCommands() {
  AppCommands all;
  auto add = [&](AppCommands group) {
    for (auto& command : group) all.push_back(std::move(command));
  };
  add(sessionCommands());
  add(driveCommands());
  add(daemonCommands());
  add(approvalCommands());
  add(configCommands());
  return all;
}

}  // namespace app
