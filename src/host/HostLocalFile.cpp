#include "host/HostLocalFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "host/DriveHost.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/foundation/UUID.h"

namespace host {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& a, const fs::path& b, int error) {
  throw fs::filesystem_error(what, a, b, std::error_code(error, std::generic_category()));
}

constexpr std::string_view kTemporaryMark = ".vabe-";
constexpr std::string_view kTemporaryEnd = ".part";
constexpr std::size_t kUUIDLength = 36;

// The temporary beside `to`: hidden, named after it, and unique.
fs::path temporaryBeside(const fs::path& to) {
  return to.parent_path() /
         ("." + to.filename().string() + std::string(kTemporaryMark) + platform::newUUIDString() +
          std::string(kTemporaryEnd));
}

// Whether `name` is one temporaryBeside makes: ".", a name, ".vabe-", an upper-case UUID, ".part".
bool isTemporaryName(std::string_view name) {
  const std::size_t tail = kTemporaryMark.size() + kUUIDLength + kTemporaryEnd.size();
  if (name.size() < 2 + tail || name.front() != '.' || !name.ends_with(kTemporaryEnd)) return false;
  const std::string_view marked = name.substr(name.size() - tail);
  if (!marked.starts_with(kTemporaryMark)) return false;
  const std::string_view uuid = marked.substr(kTemporaryMark.size(), kUUIDLength);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Takes the lock that marks a temporary as being written; it lasts as long as
// any descriptor of this open file, and goes with the process.
void lock(int fd, const fs::path& path) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) fail("cannot mark the temporary as in use", path, {}, errno);
  }
}

// The mode the placed file takes: the replaced file's, else a new file's under the umask.
mode_t finalMode(const fs::path& to) {
  struct stat existing {};
  if (::stat(to.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Copies all of `from` into the open, empty `out`, then makes it durable.
void copyInto(const fs::path& from, int out, const fs::path& temporary) {
  platform::FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("cannot read the fetched file", from, {}, errno);
  for (;;) {
    const ssize_t copied = ::copy_file_range(in.get(), nullptr, out, nullptr, 1 << 30, 0);
    if (copied == 0) break;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      fail("cannot write the fetched file", temporary, {}, errno);
    // A kernel or file system without copy_file_range here: plain reads and writes.
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
      if (got == 0) return;
      if (got < 0) {
        if (errno == EINTR) continue;
        fail("cannot read the fetched file", from, {}, errno);
      }
      for (ssize_t done = 0; done < got;) {
        const ssize_t wrote = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
        if (wrote < 0) {
          if (errno == EINTR) continue;
          fail("cannot write the fetched file", temporary, {}, errno);
        }
        done += wrote;
      }
    }
  }
}

}  // namespace

FetchLanding::FetchLanding(fs::path to, const std::string& name) {
  if (fs::is_directory(to)) {
    // The name comes from the Drive: it may only ever name a file inside that folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      throw HostError("the item's name \"" + name + "\" cannot name a local file; give a file path");
    to /= name;
  }
  // A folder there stays, and no fetch is worth starting.
  if (fs::is_directory(fs::symlink_status(to))) fail("cannot put the fetched file in place", to, {}, EISDIR);
  to_ = std::move(to);
  sweepLeftFetchTemporaries(to_.has_parent_path() ? to_.parent_path() : fs::path("."));
  for (;;) {
    temporary_ = temporaryBeside(to_);
    reserved_.reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!reserved_.isOpen()) fail("cannot create a file beside the destination", temporary_, {}, errno);
    lock(reserved_.get(), temporary_);
    // A sweep may have taken it between its making and its lock: make another.
    struct stat made {};
    if (::fstat(reserved_.get(), &made) == 0 && made.st_nlink > 0) return;
  }
}

FetchLanding::~FetchLanding() {
  // Removed while still locked, so that no sweep ever meets it unlocked.
  if (!placed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

fs::path FetchLanding::place(const fs::path& from) {
  // On the same file system the scratch copy itself becomes the temporary,
  // locked before it takes the temporary's name; elsewhere its bytes are copied
  // into the temporary made at the start.
  int written = reserved_.get();
  fetched_.reset(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fetched_.isOpen()) fail("cannot read the fetched file", from, {}, errno);
  lock(fetched_.get(), from);
  if (::fchmod(fetched_.get(), 0600) != 0) fail("cannot make the fetched file owner-only", from, {}, errno);
  if (::rename(from.c_str(), temporary_.c_str()) == 0) {
    written = fetched_.get();
  } else if (errno == EXDEV) {
    fetched_.reset();
    copyInto(from, reserved_.get(), temporary_);
  } else {
    fail("cannot put the fetched file beside the destination", from, temporary_, errno);
  }
  if (::fsync(written) != 0) fail("cannot write the fetched file", temporary_, {}, errno);
  // Owner-only while it was written; now the mode the destination keeps.
  if (::fchmod(written, finalMode(to_)) != 0) fail("cannot set the fetched file's mode", temporary_, {}, errno);
  if (::rename(temporary_.c_str(), to_.c_str()) != 0) fail("cannot put the fetched file in place", temporary_, to_, errno);
  placed_ = true;
  std::error_code ignored;
  fs::remove(from, ignored);
  return to_;
}

std::size_t sweepLeftFetchTemporaries(const fs::path& folder) noexcept {
  std::size_t removed = 0;
  try {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
      const fs::path path = entry->path();
      if (!isTemporaryName(path.filename().string())) continue;
      platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!fd.isOpen()) continue;  // gone already, or a link
      struct stat held {}, named {};
      // Only this user's files, only when no host holds them, and only the file
      // that was locked: a name taken over meanwhile stays.
      if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) continue;
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
      if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) continue;
      if (::unlink(path.c_str()) == 0) ++removed;
    }
  } catch (...) {
    // What could not be looked at stays for the next sweep.
  }
  return removed;
}

std::int64_t readableSize(const fs::path& file) {
  platform::FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("cannot read", file, {}, errno);
  struct stat status {};
  if (::fstat(in.get(), &status) != 0) fail("cannot read", file, {}, errno);
  return static_cast<std::int64_t>(status.st_size);
}

}  // namespace host
