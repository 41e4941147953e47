#pragma once
// vabe-app's commands around the local daemon vabed.
#include <ostream>

#include "VabeKit/daemon/ControlProtocolStatus.h"
#include "app/AppCommand.h"

namespace app {

AppCommands daemonCommands();

// How `daemon status` shows the daemon's status answer: what the Mac app
// would show from it (see DaemonStatusView.h).
void printDaemonStatus(std::ostream& out, const VabeKit::DaemonStatus& status);

}  // namespace app
