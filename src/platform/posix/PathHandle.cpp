#include "platform/posix/PathHandle.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

namespace {

std::filesystem::path ownPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

PathHandle::PathHandle(const std::filesystem::path& path) : PathHandle(path, 0) {}

PathHandle PathHandle::folder(const std::filesystem::path& path) { return PathHandle(path, O_DIRECTORY); }

PathHandle::PathHandle(const std::filesystem::path& path, int flags)
    : handle_(::open(path.c_str(), O_PATH | O_CLOEXEC | flags)) {
  if (!handle_.isOpen() || ::fstat(handle_.get(), &status_) != 0)
    throw std::filesystem::filesystem_error("cannot reach", path, std::error_code(errno, std::generic_category()));
  path_ = ownPathOf(handle_.get());
}

std::optional<std::filesystem::path> currentPathOf(int fd) {
  char name[PATH_MAX];
  const ssize_t length = ::readlink(ownPathOf(fd).c_str(), name, sizeof name);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof name) return std::nullopt;
  std::string_view text(name, static_cast<std::size_t>(length));
  // How the kernel marks the name of a file that no longer bears it (a name may
  // end so too, so only a file without names loses it).
  constexpr std::string_view removed = " (deleted)";
  struct stat status {};
  if (text.ends_with(removed) && ::fstat(fd, &status) == 0 && status.st_nlink == 0) text.remove_suffix(removed.size());
  if (!text.starts_with('/')) return std::nullopt;  // a pipe or socket, "pipe:[123]"
  return std::filesystem::path(text);
}

}  // namespace platform
