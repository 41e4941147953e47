#pragma once
// A file or folder named once and held by a handle that reads nothing (O_PATH).
// Whatever becomes of the name afterwards, the handle's own path leads to what it
// named then, so that what is checked through the handle is what is read or
// written through that path.
//
// Such a handle is how a file that may be held by SQLite is looked at: a POSIX
// record lock belongs to the process and the file, and closing any descriptor of
// the process that was opened on the file drops every lock the process holds on
// it. A path-only handle is the exception: it opens nothing, and its close drops
// no lock.
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/posix/FileDescriptor.h"

namespace platform {

class PathHandle {
 public:
  // Names `path`, its links followed; a named pipe or a device is not opened.
  // Throws std::filesystem::filesystem_error naming `path`.
  explicit PathHandle(const std::filesystem::path& path);
  // Names the folder `path`; throws as above (ENOTDIR for anything else).
  static PathHandle folder(const std::filesystem::path& path);

  int fd() const noexcept { return handle_.get(); }
  // What it named, as it was when named.
  const struct stat& status() const noexcept { return status_; }
  // The path that leads to the file named, for as long as this handle lives:
  // "/proc/self/fd/N". Opening it opens that very file (with the access checks
  // an open of its name makes); a folder's leads to the entries of that folder.
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  PathHandle(const std::filesystem::path& path, int flags);

  FileDescriptor handle_;
  struct stat status_ {};
  std::filesystem::path path_;
};

// Where the file open as `fd` lies now, as the kernel names it: the path it was
// reached by, or its new one after a rename. For a file that was removed since,
// the path it had. None when the kernel cannot tell.
std::optional<std::filesystem::path> currentPathOf(int fd);

}  // namespace platform
