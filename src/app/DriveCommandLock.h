#pragma once
// vabe-app's commands that change Drive in Finder, or the settings file it shares with
// them, run one at a time, whichever terminal or script starts them: each holds the lock
// file "vabe-app.lock" of the configuration folder while it works. One that finds it held
// says on stderr whom it waits for and waits, up to a bound; Ctrl-C ends the wait with
// nothing changed.
#include <chrono>
#include <string>

#include "VabeKit/Error.h"
#include "app/AppCommand.h"
#include "platform/posix/LockFile.h"

namespace app {

// Long enough for the slowest command over a slow network (each request may stall for a
// minute); short enough that a script left waiting on a stuck one learns of it.
inline constexpr std::chrono::milliseconds kDriveLockWait = std::chrono::minutes(10);

// The other command did not end within the bound: the text names it, with its pid.
class AppCommandBusy : public VabeKit::Error {
 public:
  using VabeKit::Error::Error;
};

// Takes the lock for `command` (its words, "drive off"). Throws platform::CancellationError
// on Ctrl-C, AppCommandBusy when `bound` passes, and AppFileError when the lock file
// cannot be used.
platform::LockFile takeDriveLock(AppContext& context, const std::string& command,
                                 std::chrono::milliseconds bound = kDriveLockWait);

}  // namespace app
