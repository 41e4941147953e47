#include "host/HostLocalFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "VabeKit/TerminalText.h"
#include "host/DriveHost.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/LockedEntry.h"
#include "platform/posix/ProcessUmask.h"
#include "VabeKit/model/DriveSyncStateFiles.h"

namespace host {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& a, const fs::path& b, int error) {
  throw fs::filesystem_error(what, a, b, std::error_code(error, std::generic_category()));
}

fs::path folderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// `to` with the links of its last name followed, as cp follows them to write:
// the file they lead to, which need not exist.
fs::path followed(const fs::path& to) {
  fs::path at = to;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return at;
    const fs::path next = fs::read_symlink(at);
    at = next.is_absolute() ? next : folderOf(at) / next;
  }
  fail("cannot follow the links at the destination", to, folderOf(to), ELOOP);
}

// The mode the placed file takes: the replaced file's, else a new file's under the umask.
mode_t finalMode(const fs::path& to) {
  struct stat existing {};
  if (::stat(to.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  return 0666 & ~platform::processUmask();
}

// Copies all of `from` into the open, empty `out`, then makes it durable.
// Throws errno values: the caller names the places.
int copyInto(const fs::path& from, int out) {
  platform::FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  for (;;) {
    const ssize_t copied = ::copy_file_range(in.get(), nullptr, out, nullptr, 1 << 30, 0);
    if (copied == 0) return 0;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    // A kernel or file system without copy_file_range here: plain reads and writes.
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
      if (got == 0) return 0;
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      for (ssize_t done = 0; done < got;) {
        const ssize_t wrote = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
        if (wrote < 0) {
          if (errno == EINTR) continue;
          return errno;
        }
        done += wrote;
      }
    }
  }
}

// What a file that is not a regular one is, in words.
std::string kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(mode)) return "a device";
  if (S_ISBLK(mode)) return "a disk device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

}  // namespace

std::string notARegularFile(const fs::path& given, const fs::path& target, mode_t mode) {
  const std::string what = kindOf(mode) + " on this Mac, not a regular file";
  const std::string shown = "\"" + VabeKit::visibleText(given.string()) + "\"";
  return target == given ? shown + " is " + what
                         : shown + " leads to \"" + VabeKit::visibleText(target.string()) + "\", " + what;
}

FetchLanding::FetchLanding(fs::path to, const std::string& name, const FetchTemporaryNames& names) : names_(names) {
  if (fs::is_directory(to)) {
    // The name comes from the Drive: it may only ever name a file inside that folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      throw HostError("the item's name \"" + name + "\" cannot name a local file; give a file path");
    to /= name;
  } else if (const std::string given = to.string(); given.ends_with('/')) {
    // As cp reads "a.txt/": a folder to fetch into, which a file there is not.
    std::error_code error;
    const auto status = fs::status(given.substr(0, given.find_last_not_of('/') + 1), error);
    if (fs::is_regular_file(status)) throw HostError(VabeKit::quotedText(given) + " is a file on this Mac, not a folder");
    if (fs::exists(status)) throw HostError(VabeKit::quotedText(given) + " is not a folder on this Mac");
    if (error == std::errc::no_such_file_or_directory)
      throw HostError("no folder on this Mac at " + VabeKit::quotedText(given) + " to fetch into");
  }
  to_ = std::move(to);
  target_ = followed(to_);
  folder_ = folderOf(target_);
  // From here on all happens in the folder as it is now, whatever its path comes
  // to lead to: what is checked there is what is replaced.
  try {
    pinnedFolder_.emplace(platform::PathHandle::folder(folder_));
  } catch (const fs::filesystem_error& error) {
    fail("cannot make a file beside the destination", error.code().value());
  }
  checkTarget();
  nameMax_ = longestNameIn(pinnedFolder_->path());
  sweepLeftFetchTemporaries(pinnedFolder_->path(), names_);
  try {
    auto made = platform::makeLockedEntry(pinnedFolder_->path(), names_.forDestination(target_, nameMax_));
    temporary_ = std::move(made.path);
    reserved_ = std::move(made.lock);
  } catch (const fs::filesystem_error& error) {
    fail("cannot make a file beside the destination", error.code().value());
  }
}

FetchLanding::~FetchLanding() {
  // Removed while still locked, so that no sweep ever meets them unlocked.
  if (placed_) return;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  if (!fetchedTemporary_.empty()) ::unlink(fetchedTemporary_.c_str());
}

void FetchLanding::fail(const std::string& what, int error) const {
  // The place the user asked for, or where its link leads, with its folder; never the temporary.
  host::fail(what, target_, folder_, error);
}

fs::path FetchLanding::pinnedTarget() const { return pinnedFolder_->path() / target_.filename(); }

bool FetchLanding::replaces(const fs::path& stateDatabase) const {
  return VabeKit::isStateDatabaseEntry(pinnedFolder_->fd(), target_.filename().string(), stateDatabase);
}

void FetchLanding::checkTarget() const {
  struct stat status {};
  if (::lstat(pinnedTarget().c_str(), &status) != 0 || S_ISREG(status.st_mode)) return;
  // A folder there stays, and no fetch is worth starting.
  if (S_ISDIR(status.st_mode)) fail("cannot put the fetched file in place", EISDIR);
  throw HostError(notARegularFile(to_, target_, status.st_mode) +
                  ": get only ever replaces a regular file. Give the path of a file, or of a folder to fetch into.");
}

fs::path FetchLanding::place(const fs::path& from) {
  // On the same file system the scratch copy itself becomes the temporary,
  // locked before it takes a temporary's name; elsewhere its bytes are copied
  // into the temporary made at the start.
  int written = reserved_.get();
  fetched_.reset(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fetched_.isOpen()) {
    const int error = errno;
    host::fail("cannot read the fetched file", from, folderOf(from), error);
  }
  platform::lockEntry(fetched_.get(), from);
  struct stat scratch {};
  if (::fchmod(fetched_.get(), 0600) != 0 || ::fstat(fetched_.get(), &scratch) != 0) {
    const int error = errno;
    host::fail("cannot make the fetched file owner-only", from, folderOf(from), error);
  }
  const fs::path renamed = pinnedFolder_->path() / names_.nameFor(target_.filename().string(), scratch.st_ino, nameMax_);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, renamed.c_str(), RENAME_NOREPLACE) == 0) {
    fetchedTemporary_ = renamed;
    written = fetched_.get();
    ::unlink(temporary_.c_str());
    temporary_.clear();
  } else if (errno == EXDEV) {
    fetched_.reset();
    if (const int error = copyInto(from, reserved_.get()); error != 0) fail("cannot write the fetched file", error);
  } else {
    fail("cannot put the fetched file beside the destination", errno);
  }
  const fs::path& temporary = fetchedTemporary_.empty() ? temporary_ : fetchedTemporary_;
  if (::fsync(written) != 0) fail("cannot write the fetched file", errno);
  // Owner-only while it was written; now the mode the destination keeps.
  const fs::path target = pinnedTarget();
  if (::fchmod(written, finalMode(target)) != 0) fail("cannot set the fetched file's mode", errno);
  // Only a regular file is ever replaced, also one that came meanwhile.
  checkTarget();
  if (::rename(temporary.c_str(), target.c_str()) != 0) fail("cannot put the fetched file in place", errno);
  placed_ = true;
  std::error_code ignored;
  fs::remove(from, ignored);
  return to_;
}

void refuseSpecialFile(const fs::path& path, const std::string& refusal) {
  fs::path target;
  try {
    target = followed(path);
  } catch (const fs::filesystem_error&) {
    return;  // links in a loop lead to nothing at all
  }
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return;
  throw HostError(notARegularFile(path, target, status.st_mode) + ": " + refusal);
}

std::string missingLocal(const fs::path& path, const std::string& kind) {
  const std::string shown = VabeKit::quotedText(path.string());
  const std::string missing = "no local " + kind + " at " + shown;
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(path, error))) return missing;
  fs::path target;
  try {
    target = followed(path);
  } catch (const fs::filesystem_error&) {
    return shown + " is a symbolic link that leads to nothing: its links go round in a loop";
  }
  // Only a target that is not there makes the link dangle; one that cannot be reached is another matter.
  struct stat status {};
  if (::lstat(target.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR)) return missing;
  return shown + " is a symbolic link that leads to nothing: there is nothing at " +
         VabeKit::quotedText(target.lexically_normal().string());
}

}  // namespace host
