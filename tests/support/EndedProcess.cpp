/*
 * Forks short-lived children and reaps them before returning, so that what the caller gets names a
 * process already gone.
 */
#include "support/EndedProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/ProcessIdentity.h"

namespace testsupport {

pid_t endedProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return child;
}

// The child reports through a pipe. The parent closes its own writing end first, or a silent child
// would leave the read waiting for ever.
std::string endedProcessIdentity() {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string identity = platform::currentProcessIdentity();
    (void)!::write(fds[1], identity.data(), identity.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  char buffer[64] = {};
  const auto length = child > 0 ? ::read(fds[0], buffer, sizeof buffer - 1) : 0;
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace testsupport
