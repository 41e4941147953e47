#include "platform/posix/LockedEntry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/foundation/Crypto.h"
#include "platform/foundation/UUID.h"
#include "platform/posix/ProcessIdentity.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t randomLength = 6;
// Attempts at a name before giving up: each one fails only when a name is taken.
constexpr int attempts = 100;

std::error_code lastError() { return {errno, std::generic_category()}; }

// An identity as a name carries it: "<pid>.<start time>".
std::string asNamePart(std::string identity) {
  for (char& c : identity)
    if (c == ':') c = '.';
  return identity;
}

std::string randomCharacters() { return newUUIDString().substr(0, randomLength); }

// The identity of the maker of a provisional name in the folder `place`:
// "." + stem + "<pid>[.<start>]-" + six characters + "-" + mark, the mark being
// the one that maker gave; none for any other name.
std::optional<std::string> provisionalOwner(const std::string& name, const LockedEntryNames& names,
                                            const struct stat& place) {
  if (!names.mark || !name.starts_with("." + names.stem)) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(1 + names.stem.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || rest.size() < dash + 1 + randomLength + 1) return std::nullopt;
  std::string owner(rest.substr(0, dash));
  const auto dot = owner.find('.');
  const std::string_view pid = std::string_view(owner).substr(0, dot);
  if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (dot != std::string::npos) {
    const std::string_view start = std::string_view(owner).substr(dot + 1);
    if (start != "?" && (start.empty() || start.find_first_not_of("0123456789") != std::string_view::npos))
      return std::nullopt;
    owner[dot] = ':';
  }
  const std::string random(rest.substr(dash + 1, randomLength));
  if (provisionalName(names, place, owner, random) != name) return std::nullopt;
  return owner;
}

bool isKind(const struct stat& status, EntryKind kind) {
  return kind == EntryKind::folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
}

void removeEntry(const fs::path& path, EntryKind kind) {
  if (kind == EntryKind::folder) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  } else {
    ::unlink(path.c_str());
  }
}

// A file with no name until it is locked: gives none where the file system
// (or a system without /proc) cannot make or name such files.
std::optional<LockedEntry> makeUnnamedFile(const fs::path& folder, const LockedEntryNames& names) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    FileDescriptor fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.isOpen()) {
      if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
      throw fs::filesystem_error("cannot make a file in the folder", folder, lastError());
    }
    lockEntry(fd.get(), folder);
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) throw fs::filesystem_error("cannot make a file in the folder", folder, lastError());
    const fs::path path = folder / names.finalName(randomCharacters(), made);
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return LockedEntry{path, std::move(fd)};
    if (errno == EEXIST) continue;
    if (errno == ENOENT && !fs::exists("/proc/self/fd")) return std::nullopt;
    throw fs::filesystem_error("cannot make a file in the folder", folder, lastError());
  }
  throw fs::filesystem_error("cannot make a file in the folder", folder, std::make_error_code(std::errc::file_exists));
}

}  // namespace

void lockEntry(int fd, const fs::path& path) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) throw fs::filesystem_error("cannot mark it as in use", path, lastError());
  }
}

std::string entryMark(const std::string& key, const std::string& text) {
  const auto mac = hmacSha256(key.data(), key.size(), text.data(), text.size());
  std::string mark;
  char hex[3];
  for (std::size_t i = 0; i < 8; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", mac[i]);
    mark += hex;
  }
  return mark;
}

std::string provisionalName(const LockedEntryNames& names, const struct stat& folder, const std::string& owner,
                            const std::string& random) {
  // The folder's inode is in the mark, so that the name of an entry copied to
  // another folder is not one there.
  const std::string unmarked = "." + names.stem + asNamePart(owner) + "-" + random;
  return unmarked + "-" + names.mark("provisional " + std::to_string(folder.st_ino) + " " + unmarked);
}

LockedEntry makeLockedEntry(const fs::path& folder, const LockedEntryNames& names) {
  if (names.kind == EntryKind::file) {
    if (auto made = makeUnnamedFile(folder, names)) return std::move(*made);
  }
  const char* what = names.kind == EntryKind::folder ? "cannot make a work folder" : "cannot make a file in the folder";
  struct stat place {};
  if (::stat(folder.c_str(), &place) != 0) throw fs::filesystem_error(what, folder, lastError());
  const std::string owner = currentProcessIdentity();
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const std::string random = randomCharacters();
    const std::string provisional = (folder / provisionalName(names, place, owner, random)).string();
    FileDescriptor fd;
    if (names.kind == EntryKind::folder) {
      if (::mkdir(provisional.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        throw fs::filesystem_error(what, folder, lastError());
      }
      fd.reset(::open(provisional.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else {
      fd.reset(::open(provisional.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd.isOpen()) {
        if (errno == EEXIST) continue;
        throw fs::filesystem_error(what, folder, lastError());
      }
    }
    const auto undo = [&] {
      const auto error = lastError();
      removeEntry(provisional, names.kind);
      return error;
    };
    struct stat made {};
    if (!fd.isOpen() || ::fstat(fd.get(), &made) != 0) throw fs::filesystem_error(what, folder, undo());
    try {
      lockEntry(fd.get(), folder);
    } catch (...) {
      undo();
      throw;
    }
    const fs::path path = folder / names.finalName(random, made);
    if (::renameat2(AT_FDCWD, provisional.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return LockedEntry{path, std::move(fd)};
    const auto error = undo();
    if (error.value() != EEXIST && error.value() != EINTR) throw fs::filesystem_error(what, folder, error);
  }
  throw fs::filesystem_error(what, folder, std::make_error_code(std::errc::file_exists));
}

std::size_t sweepLockedEntries(const fs::path& folder, const LockedEntryNames& names) noexcept {
  std::size_t removed = 0;
  try {
    const int directory = names.kind == EntryKind::folder ? O_DIRECTORY : 0;
    struct stat place {};
    if (::stat(folder.c_str(), &place) != 0) return 0;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
      const fs::path path = entry->path();
      const std::string name = path.filename().string();
      struct stat found {};
      // Only this user's entries of this kind, not links.
      if (::lstat(path.c_str(), &found) != 0 || !isKind(found, names.kind) || found.st_uid != ::geteuid()) continue;
      if (const auto owner = provisionalOwner(name, names, place)) {
        // Not yet locked: it goes once its maker has ended. A provisional file is always empty.
        if (isProcessRunning(*owner) || (names.kind == EntryKind::file && found.st_size != 0)) continue;
      } else if (!names.isFinalName(name, found)) {
        continue;
      }
      FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | directory));
      struct stat held {}, named {};
      if (!fd.isOpen() || ::fstat(fd.get(), &held) != 0 || held.st_dev != found.st_dev || held.st_ino != found.st_ino)
        continue;
      // No process holds it, and the name still names the entry that was free: a
      // name taken over meanwhile stays.
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
      if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) continue;
      removeEntry(path, names.kind);
      ++removed;
    }
  } catch (...) {
    // What could not be looked at stays for the next sweep.
  }
  return removed;
}

}  // namespace platform
