#include "platform/posix/WorkFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

int openFolder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// Whether `name` is `prefix`, a process id, "-" and six characters: the names
// work folders get, so a sweep never takes a folder made some other way.
bool isWorkFolderName(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() + 7 || name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = name.substr(prefix.size());
  const auto dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != 6) return false;
  return rest.find_first_not_of("0123456789") == dash;
}

}  // namespace

WorkFolder::WorkFolder(const fs::path& parent, const std::string& prefix) {
  for (;;) {
    std::string pattern = (parent / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)  // mode 0700
      throw fs::filesystem_error("cannot make a work folder", parent, lastError());
    const int fd = openFolder(pattern);
    if (fd < 0) throw fs::filesystem_error("cannot open a work folder", pattern, lastError());
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const auto error = lastError();
        ::close(fd);
        throw fs::filesystem_error("cannot mark a work folder as in use", pattern, error);
      }
    }
    // A sweep may have taken the folder between its making and its lock: make another.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_nlink > 0) {
      path_ = pattern;
      lock_ = fd;
      return;
    }
    ::close(fd);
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
      if (!isWorkFolderName(entry->path().filename().string(), prefix)) continue;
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
