/*
 * Looks up the real user in the password database with the reentrant call and copies the two
 * strings out of its buffer.
 */
#include "platform/posix/UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

std::optional<UserAccount> currentUserAccount() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int error;
  // ERANGE means the buffer is too small. From 16384 bytes, six doublings reach the limit of
  // 1048576; ERANGE at that size ends the loop and gives none.
  while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (error != 0 || !found) return std::nullopt;
  // The fields point into `buffer`, which goes on return, so they are copied; a null field becomes
  // "".
  return UserAccount{found->pw_dir ? found->pw_dir : "", found->pw_shell ? found->pw_shell : ""};
}

}  // namespace platform
