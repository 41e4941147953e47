#pragma once
#include "app/AppCommand.h"

namespace app {

// sign in, sign out, session
AppCommands sessionCommands();

}  // namespace app
