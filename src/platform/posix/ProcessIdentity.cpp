#include "platform/posix/ProcessIdentity.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>

namespace platform {
namespace {

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot.
std::optional<std::string> startTimeOf(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold blanks: count from its end.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t at = close + 1;
  for (int field = 3; field <= 22; ++field) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return std::nullopt;
    auto end = line.find(' ', at);
    if (field == 22) return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end;
  }
  return std::nullopt;
}

}  // namespace

std::string currentProcessIdentity() {
  const long pid = static_cast<long>(::getpid());
  return std::to_string(pid) + ":" + startTimeOf(pid).value_or("?");
}

namespace {

std::optional<long> pidOf(const std::string& identity) {
  const auto colon = identity.find(':');
  long pid = 0;
  const char* end = identity.data() + (colon == std::string::npos ? identity.size() : colon);
  if (std::from_chars(identity.data(), end, pid).ptr != end || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

bool isProcessRunning(const std::string& identity) {
  const auto colon = identity.find(':');
  const auto found = pidOf(identity);
  if (!found) return true;  // not an identity we can judge: never taken as gone
  const long pid = *found;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  const std::string recorded = colon == std::string::npos ? "?" : identity.substr(colon + 1);
  if (recorded == "?") return true;  // no start time to compare: the id is all there is
  const auto started = startTimeOf(pid);
  if (!started) return true;  // it ran a moment ago; no way to tell more
  return *started == recorded;
}

std::string processShownAs(const std::string& identity) {
  const auto pid = pidOf(identity);
  if (!pid) return "";
  std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
  std::string name;
  // Only the name of the process the identity names, not of one that took its id later.
  if (!std::getline(comm, name) || name.empty() || startTimeOf(*pid) != identity.substr(identity.find(':') + 1))
    return "pid " + std::to_string(*pid);
  return name + ", pid " + std::to_string(*pid);
}

}  // namespace platform
