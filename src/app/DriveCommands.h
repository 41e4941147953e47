#pragma once
#include "app/AppCommand.h"

namespace app {

// drive on, drive off, drive reset, drive refresh, drive status
AppCommands driveCommands();

}  // namespace app
