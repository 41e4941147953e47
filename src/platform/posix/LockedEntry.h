#pragma once
// Files and folders a process works in for a while (a download's folder, a
// fetch's temporary), and the sweep that removes those whose process is gone.
//
// The process that makes an entry holds an advisory lock (flock) on it while
// it lives; the system lets go of the lock when the process ends, however it
// ends. An entry takes its name only once it is locked, so a sweep that finds
// a named entry unlocked knows that its maker is gone. Until then a file has
// no name at all (O_TMPFILE); a folder, or a file where the file system cannot
// make unnamed ones, has a provisional name that carries its maker's identity
// and a mark: "." + stem + "<pid>.<start time>-" + six random characters + "-"
// + the mark of all that and of the folder it lies in. The mark is made by the
// names' own `mark`, so a name that merely looks provisional, or one copied
// from another folder, never bears the right one. A sweep takes a provisional
// entry only when its mark is right and its maker has ended, and a provisional
// file only while it is empty, as such files always are.
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/posix/FileDescriptor.h"

namespace platform {

enum class EntryKind { file, folder };

// How one kind of entry is named.
struct LockedEntryNames {
  EntryKind kind = EntryKind::file;
  // Provisional names begin with "." + stem.
  std::string stem;
  // The name an entry takes once it is locked, from the six random characters
  // of its provisional name and what the entry is (its inode, for one).
  std::function<std::string(const std::string& random, const struct stat& made)> finalName;
  // Whether `name` is a name finalName gives, to the entry `found` (lstat).
  std::function<bool(const std::string& name, const struct stat& found)> isFinalName;
  // A short mark of `text` that only the makers of such entries give (a keyed
  // hash, say), as letters and digits: it ends every provisional name.
  std::function<std::string(const std::string& text)> mark;
};

struct LockedEntry {
  std::filesystem::path path;
  FileDescriptor lock;  // open on the entry; its lock lasts as long as this descriptor
};

// Makes a new entry in `folder`, owner-only (0600 for a file, 0700 for a
// folder), locked, under its final name. A file is open for reading and
// writing. Throws std::filesystem::filesystem_error naming `folder`.
LockedEntry makeLockedEntry(const std::filesystem::path& folder, const LockedEntryNames& names);

// Takes the lock on an open entry, waiting for it. Throws
// std::filesystem::filesystem_error naming `path`.
void lockEntry(int fd, const std::filesystem::path& path);

// A mark of `text` under `key`: 16 hex digits of its HMAC-SHA256.
std::string entryMark(const std::string& key, const std::string& text);

// The provisional name the process `owner` (an identity, as
// currentProcessIdentity gives it) gives an entry in `folder` before it is
// locked; `random` is six characters. `folder` is the folder's own status (stat).
std::string provisionalName(const LockedEntryNames& names, const struct stat& folder, const std::string& owner,
                            const std::string& random);

// Removes from `folder` the entries of this kind that were left behind: of
// this user, not links, named as `names` names them (a final name for that
// very entry, or a provisional one with its right mark whose maker has ended)
// and not locked by any process. Anything else is left alone. Gives how many
// went; never throws.
std::size_t sweepLockedEntries(const std::filesystem::path& folder, const LockedEntryNames& names) noexcept;

}  // namespace platform
