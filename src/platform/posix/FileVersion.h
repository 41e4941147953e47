#pragma once
// One state of a file, as far as it can be told without reading it: which file
// it is (device and inode), its size, and when its contents and its inode last
// changed, to the nanosecond the file system keeps. Any write changes the size
// or the times; a file saved by writing a new one over its name is another
// inode. Two looks that give equal versions saw the same bytes, as far as the
// file system's clock can tell (two writes within one tick of it look alike).
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;  // st_mtim: the contents
  std::int64_t changedNanoseconds = 0;   // st_ctim: the contents or the inode

  static FileVersion of(const struct stat& attributes) noexcept;
  // Of an open file; std::system_error when it cannot be looked at.
  static FileVersion ofOpen(int fd);
  // Of the file at `file`, a final symbolic link followed; std::filesystem::filesystem_error naming it.
  static FileVersion at(const std::filesystem::path& file);

  // Whether `other` is this very file (same device and inode), whatever became of it.
  bool sameFileAs(const FileVersion& other) const noexcept { return device == other.device && inode == other.inode; }
  // How the file went from this version to `later`, in a few words: "it grew from
  // 10 to 15 bytes", "it shrank from 10 to 5 bytes", "another file took its
  // place", "it was written to".
  std::string changeTo(const FileVersion& later) const;
  // How the file `file`, open as `fd` since it was this version, is no longer
  // it: the open file changed, or the name leads to another file or to none.
  // Nothing while it still is this version.
  std::optional<std::string> changeSince(int fd, const std::filesystem::path& file) const;

  bool operator==(const FileVersion&) const = default;
};

// A file that did not stay one version while it was read to be sent: what was
// read is not the file as it was, nor as it is.
class FileChangedWhileRead : public std::runtime_error {
 public:
  // `how`: as FileVersion::changeTo says it.
  FileChangedWhileRead(std::filesystem::path file, std::string how);
  const std::filesystem::path& file() const noexcept { return file_; }
  const std::string& how() const noexcept { return how_; }

 private:
  std::filesystem::path file_;
  std::string how_;
};

}  // namespace platform
