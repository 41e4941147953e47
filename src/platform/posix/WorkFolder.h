#pragma once
// Folders for work in progress (parts of an upload, a download not yet in
// place), and the removal of those a crash left behind.
//
// A work folder is private (mode 0700) and marked as in use by an advisory
// lock on it that its process holds while the folder lives. The system lets
// go of the lock when the process ends, however it ends, so a sweep, by this
// process or any other, can tell a folder still in use from one left behind.
// A folder takes its name only once it is locked: until then it has a name
// with "." in front that carries its process's identity, which a sweep takes
// only after that process has ended (see LockedEntry.h). Both names end in a
// mark of the folder, so that a sweep takes nothing that only looks like one.
#include <filesystem>
#include <string>

#include "platform/posix/FileDescriptor.h"
#include "platform/posix/LockedEntry.h"

namespace platform {

class WorkFolder {
 public:
  // Makes `parent`/`prefix` followed by this process's id, "-", six random
  // characters, "-" and the folder's mark. Throws std::filesystem::filesystem_error.
  WorkFolder(const std::filesystem::path& parent, const std::string& prefix);
  // Removes the folder with everything in it, then lets go of the lock.
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  FileDescriptor lock_;
};

// How work folders made with `prefix` are named, provisionally and at last.
LockedEntryNames workFolderNames(const std::string& prefix);

// Removes the work folders named with `prefix` in `parent` that a crash left
// behind: folders (not links) of this user, bearing their own mark, that no
// live process holds, and those a process that has ended made and never
// locked. Folders named any other way, or bearing another folder's mark, are
// left alone. Gives how many went; never throws.
std::size_t sweepLeftWorkFolders(const std::filesystem::path& parent, const std::string& prefix) noexcept;

}  // namespace platform
