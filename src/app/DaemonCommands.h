#pragma once
// vabe-app's commands around the local daemon vabed.
#include <ostream>

#include <nlohmann/json.hpp>

#include "app/AppCommand.h"

namespace app {

AppCommands daemonCommands();

// How `daemon status` shows the daemon's status answer.
void printDaemonStatus(std::ostream& out, const nlohmann::json& status);

}  // namespace app
