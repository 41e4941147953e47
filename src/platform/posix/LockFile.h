#pragma once
// A lock file that names its holder: an advisory lock (flock) on an owner-only file,
// taken by the commands of one program that must run one at a time. While it holds the
// lock, the holder keeps its process identity and what it does written in the file, so
// a command that has to wait can say what it waits for.
//
// The system lets go of the lock when its holder ends, however it ends, so a kill
// leaves nothing to clean: the record a killed holder leaves names a process that has
// ended, and is not taken for a holder. The file itself is never removed, since another
// process may have it open, about to lock it; it stays, empty while nobody holds it.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/posix/FileDescriptor.h"

namespace platform {

// A lock file that cannot be opened, or is no regular file: `cause` says why.
class LockFileError : public std::runtime_error {
 public:
  LockFileError(std::filesystem::path file, std::string cause);
  const std::filesystem::path& file() const noexcept { return file_; }
  const std::string& cause() const noexcept { return cause_; }

 private:
  std::filesystem::path file_;
  std::string cause_;
};

struct LockFileHolder {
  long pid = 0;
  std::string doing;  // as the holder recorded it
  bool operator==(const LockFileHolder&) const = default;
};

class LockFile {
 public:
  // Opens `file`, making it (0600, its folder 0700) when it is missing. Throws
  // LockFileError, also when it is no regular file.
  explicit LockFile(std::filesystem::path file);
  ~LockFile() { unlock(); }
  LockFile(LockFile&& other) noexcept
      : file_(std::move(other.file_)), fd_(std::move(other.fd_)), locked_(std::exchange(other.locked_, false)) {}
  LockFile& operator=(LockFile&&) = delete;

  const std::filesystem::path& file() const noexcept { return file_; }

  // Takes the lock when nobody holds it, and records `doing` (one line) as what its
  // holder does; false when another holds it. Throws LockFileError.
  bool tryLock(const std::string& doing);
  bool locked() const noexcept { return locked_; }
  // Who holds the lock as the file records it; none while nobody is recorded, or the
  // one recorded has ended.
  std::optional<LockFileHolder> holder() const;
  // Clears the record and lets go of the lock, when it is held.
  void unlock() noexcept;

 private:
  std::filesystem::path file_;
  FileDescriptor fd_;
  bool locked_ = false;
};

}  // namespace platform
