#pragma once
// What the Mac app would show from the daemon's status, as plain text: the
// machine's state, its symbol, the keep-awake line, one row per tool provider
// (the browser provider's being the browser row) and the daemon's own facts.
#include <string>

#include "VabeKit/daemon/ControlProtocolStatus.h"
#include "platform/foundation/Date.h"

namespace app {

// `now` dates the keep-awake line's minutes left.
std::string daemonStatusView(const VabeKit::DaemonStatus& status, platform::Date now);

// What the app shows when no daemon answers.
std::string daemonStoppedView();

}  // namespace app
