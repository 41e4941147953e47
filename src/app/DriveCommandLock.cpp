#include "app/DriveCommandLock.h"

#include <optional>

#include "app/AppFiles.h"
#include "app/AppService.h"
#include "platform/tasks/Task.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiter tries the lock again: a person hardly notices it, the machine not at all.
constexpr auto kRetry = std::chrono::milliseconds(50);
// A holder that has locked but not yet written its record is named once this has passed.
constexpr auto kUnnamedAfter = std::chrono::seconds(1);

// "vabe-app drive off (pid 1234)"
std::string shown(const std::optional<platform::LockFileHolder>& holder) {
  if (!holder) return "another vabe-app command";
  return "vabe-app " + holder->doing + " (pid " + std::to_string(holder->pid) + ")";
}

// "10 minutes", "3 seconds"
std::string durationText(std::chrono::milliseconds length) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(length);
  if (minutes.count() > 0 && minutes == length)
    return std::to_string(minutes.count()) + (minutes.count() == 1 ? " minute" : " minutes");
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(length).count();
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

platform::LockFile openLockFile(const AppContext& context) {
  const auto file = configPaths(context).dir / "vabe-app.lock";
  try {
    return platform::LockFile(file);
  } catch (const platform::LockFileError& error) {
    throw AppFileError(error.file(), "Vabe's lock file", error.cause(),
                       "Move it out of the way (it holds nothing Vabe needs), then try again.");
  }
}

}  // namespace

platform::LockFile takeDriveLock(AppContext& context, const std::string& command, std::chrono::milliseconds bound) {
  auto lock = openLockFile(context);
  const auto tryLock = [&] {
    try {
      return lock.tryLock(command);
    } catch (const platform::LockFileError& error) {
      throw AppFileError(error.file(), "Vabe's lock file", error.cause(), "Try again.");
    }
  };
  if (tryLock()) return lock;

  const auto began = Clock::now();
  bool said = false;
  std::optional<platform::LockFileHolder> named;
  for (;;) {
    // Said again when another command takes the lock before this one.
    const auto holder = lock.holder();
    if ((holder && holder != named) || (!said && Clock::now() - began >= kUnnamedAfter)) {
      context.err << "vabe-app: " << command << ": waiting for " << shown(holder) << " to end (Ctrl-C cancels)\u2026\n";
      context.err.flush();
      said = true;
      named = holder;
    }
    if (Clock::now() - began >= bound)
      throw AppCommandBusy(shown(holder ? holder : named) + " has not ended after " + durationText(bound) +
                           ": try again once it has.");
    platform::sleepFor(kRetry, context.stop);
    if (tryLock()) return lock;
  }
}

}  // namespace app
