#include "platform/posix/WorkFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

int openFolder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// Whether `name` is `prefix`, a process id, "-" and six characters: the names
// work folders get, so a sweep never takes a folder made some other way. Gives
// the process id, or 0 for any other name.
long workFolderOwner(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() + 7 || name.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::string rest = name.substr(prefix.size());
  const auto dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != 6) return 0;
  if (rest.find_first_not_of("0123456789") != dash || dash > 9) return 0;
  return std::stol(rest.substr(0, dash));
}

// A folder is made under its name with this in front, and takes its own name
// only once its lock is held: a sweep never finds a work folder unlocked while
// its process lives.
constexpr const char* unlockedMark = ".";

void closeKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

WorkFolder::WorkFolder(const fs::path& parent, const std::string& prefix) {
  for (;;) {
    const std::string name = prefix + std::to_string(::getpid()) + "-XXXXXX";
    std::string made = (parent / (unlockedMark + name)).string();
    if (::mkdtemp(made.data()) == nullptr)  // mode 0700
      throw fs::filesystem_error("cannot make a work folder", parent, lastError());
    const fs::path path = parent / fs::path(made).filename().string().substr(std::string_view(unlockedMark).size());
    const int fd = openFolder(made);
    if (fd < 0) throw fs::filesystem_error("cannot open a work folder", made, lastError());
    if (::flock(fd, LOCK_EX) != 0 || ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      const auto error = lastError();
      closeKeepingErrno(fd);
      ::rmdir(made.c_str());
      if (error.value() == EEXIST || error.value() == EINTR) continue;  // a name a crash left: another one
      throw fs::filesystem_error("cannot mark a work folder as in use", made, error);
    }
    path_ = path;
    lock_ = fd;
    return;
  }
}

WorkFolder::~WorkFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  if (lock_ >= 0) ::close(lock_);
}

std::size_t sweepLeftWorkFolders(const fs::path& parent, const std::string& prefix) noexcept {
  std::size_t removed = 0;
  try {
    std::error_code error;
    for (fs::directory_iterator entry(parent, error), end; !error && entry != end; entry.increment(error)) {
      std::string name = entry->path().filename().string();
      // One still unlocked under its first name goes only once its process has ended.
      const bool unlocked = name.starts_with(unlockedMark);
      if (unlocked) name.erase(0, std::string_view(unlockedMark).size());
      const long owner = workFolderOwner(name, prefix);
      if (owner <= 0) continue;
      if (unlocked && !(::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH)) continue;
      const int fd = openFolder(entry->path());
      if (fd < 0) continue;  // gone already, not a folder, or a link
      struct stat status {};
      // Only this user's folders, and only when no process holds them.
      if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        std::error_code ignored;
        if (fs::remove_all(entry->path(), ignored) > 0) ++removed;
      }
      ::close(fd);
    }
  } catch (...) {
    // What could not be looked at stays for the next sweep.
  }
  return removed;
}

}  // namespace platform
