#pragma once
#include "app/AppCommand.h"

namespace app {

// approve, deny
AppCommands approvalCommands();

}  // namespace app
