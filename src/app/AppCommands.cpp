#include "app/AppCommand.h"
#include "app/SessionCommands.h"

namespace app {

// Each group of commands adds its list here.
AppCommands allAppCommands() {
  AppCommands all;
  auto add = [&](AppCommands group) {
    for (auto& command : group) all.push_back(std::move(command));
  };
  add(sessionCommands());
  return all;
}

}  // namespace app
