#include "platform/posix/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "platform/posix/OwnerOnlyFiles.h"
#include "platform/posix/ProcessIdentity.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string lastCause() { return std::generic_category().message(errno); }

// "<identity>\t<doing>\n": one whole line, so that a record half written over a longer
// one is never read as a holder's.
std::optional<LockFileHolder> holderIn(std::string_view text) {
  const auto end = text.find('\n');
  const auto tab = text.find('\t');
  if (end == std::string_view::npos || tab == std::string_view::npos || tab > end) return std::nullopt;
  const std::string identity(text.substr(0, tab));
  const auto colon = std::min(identity.find(':'), identity.size());
  long pid = 0;
  const char* pidEnd = identity.data() + colon;
  if (std::from_chars(identity.data(), pidEnd, pid).ptr != pidEnd || pid <= 0) return std::nullopt;
  if (!isProcessRunning(identity)) return std::nullopt;
  return LockFileHolder{pid, std::string(text.substr(tab + 1, end - tab - 1))};
}

}  // namespace

LockFileError::LockFileError(fs::path file, std::string cause)
    : std::runtime_error("the lock file " + file.string() + " cannot be used: " + cause),
      file_(std::move(file)),
      cause_(std::move(cause)) {}

LockFile::LockFile(fs::path file) : file_(std::move(file)) {
  try {
    createDirectoriesOwnerOnly(file_.parent_path());
  } catch (const fs::filesystem_error& error) {
    throw LockFileError(file_, "its folder cannot be made (" + error.code().message() + ")");
  }
  // Not inherited by programs this one starts (a browser, say), which would hold the lock on.
  // Non-blocking, so that a pipe put in its place cannot hold the open up.
  fd_.reset(::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd_.isOpen()) throw LockFileError(file_, lastCause());
  struct stat found {};
  if (::fstat(fd_.get(), &found) != 0) throw LockFileError(file_, lastCause());
  if (!S_ISREG(found.st_mode)) throw LockFileError(file_, "it is not a regular file");
}

bool LockFile::tryLock(const std::string& doing) {
  if (locked_) return true;
  while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throw LockFileError(file_, lastCause());
  }
  locked_ = true;
  std::string record = currentProcessIdentity() + "\t" + doing;
  std::replace_if(record.begin(), record.end(), [](char c) { return c == '\n'; }, ' ');
  record += "\n";
  // The record only names the holder to those who wait: the lock holds without it.
  if (::pwrite(fd_.get(), record.data(), record.size(), 0) == static_cast<ssize_t>(record.size())) {
    [[maybe_unused]] const int ended = ::ftruncate(fd_.get(), static_cast<off_t>(record.size()));
  }
  return true;
}

std::optional<LockFileHolder> LockFile::holder() const {
  char buffer[1024];
  const ssize_t read = ::pread(fd_.get(), buffer, sizeof buffer, 0);
  if (read <= 0) return std::nullopt;
  return holderIn(std::string_view(buffer, static_cast<std::size_t>(read)));
}

void LockFile::unlock() noexcept {
  if (!locked_) return;
  // Cleared first, so that nobody reads this holder's record after it let go.
  [[maybe_unused]] const int cleared = ::ftruncate(fd_.get(), 0);
  ::flock(fd_.get(), LOCK_UN);
  locked_ = false;
}

}  // namespace platform
