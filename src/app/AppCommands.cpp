#include "app/AppCommand.h"
#include "app/DaemonCommands.h"

namespace app {

AppCommands configCommands();  // ConfigCommands.cpp

// Each group of commands adds its list here.
AppCommands allAppCommands() {
  AppCommands all;
  auto add = [&](AppCommands group) {
    for (auto& command : group) all.push_back(std::move(command));
  };
  add(daemonCommands());
  add(configCommands());
  return all;
}

}  // namespace app
