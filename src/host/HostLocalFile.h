#pragma once
// Where a fetched file goes on this machine. The user's file at the
// destination is never truncated or half written: the new bytes go into an
// owner-only temporary beside it, which is renamed over it only once it is
// complete and on disk. As cp does, a symbolic link at the destination is
// written through: the link's target is what gets replaced (or made, for a
// dangling link). Only ever a regular file is replaced; a named pipe, a device
// or a socket there is refused before anything is fetched.
//
// The temporary (see FetchTemporaries.h) is locked by the host that writes it
// for as long as it lives. The lock goes when that host ends, however it ends,
// so a later host can tell a temporary still being written from one that a
// killed host left, and removes only the latter.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "VabeKit/model/DriveSyncStateFiles.h"
#include "host/FetchTemporaries.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/PathHandle.h"

namespace host {

// One fetch's place beside its destination, taken before the fetch starts, so
// that a destination the fetch could not be put at fails before any byte is
// fetched, and a host killed at any point leaves only a temporary the next
// host sweeps.
class FetchLanding {
 public:
  // The destination is `to`, or `to`/`name` when `to` is a folder (or a link
  // to one). Removes the temporaries that hosts which died left in the folder
  // the bytes go to, then makes this fetch's temporary there: owner-only (0600)
  // and locked. Throws HostError for a destination that is no regular file,
  // and std::filesystem::filesystem_error naming the destination and its
  // folder (EISDIR when a folder is at the destination).
  FetchLanding(std::filesystem::path to, const std::string& name, const FetchTemporaryNames& names);
  // Removes the temporary unless the file was placed.
  ~FetchLanding();
  FetchLanding(const FetchLanding&) = delete;
  FetchLanding& operator=(const FetchLanding&) = delete;

  // The path the user named (a link stays a link).
  const std::filesystem::path& destination() const noexcept { return to_; }
  // The file the bytes replace or make: the destination with its links followed.
  const std::filesystem::path& target() const noexcept { return target_; }
  const std::filesystem::path& temporary() const noexcept { return temporary_; }
  // Whether the file placed would replace the database `stateDatabase` or one of
  // its companions, or pass for one: the folder it goes into is theirs and the
  // name one of theirs, or the file there is one of them by another name.
  bool replaces(const std::filesystem::path& stateDatabase) const;

  // Puts the fetched file `from` (the system's scratch copy, consumed) at the
  // destination and gives the destination. The new file keeps the mode of the
  // file it replaces, else the mode a new file gets under the umask; until just
  // before the rename it is owner-only. On any failure (a full disk included)
  // the file at the destination is as it was, and the temporary goes with this
  // object; std::filesystem::filesystem_error or HostError is thrown.
  std::filesystem::path place(const std::filesystem::path& from);

 private:
  [[noreturn]] void fail(const std::string& what, int error) const;
  // Refuses a target that is there and no regular file.
  void checkTarget() const;
  // The target, reached through the folder as it was pinned.
  std::filesystem::path pinnedTarget() const;

  const FetchTemporaryNames& names_;
  std::filesystem::path to_;
  std::filesystem::path target_;
  std::filesystem::path folder_;  // the target's
  // The target's folder, held from the start: the temporaries are made and
  // renamed, and the target checked and replaced, in it alone.
  std::optional<platform::PathHandle> pinnedFolder_;
  std::size_t nameMax_ = 255;
  std::filesystem::path temporary_;
  platform::FileDescriptor reserved_;  // the temporary as made, locked until the end
  std::filesystem::path fetchedTemporary_;
  platform::FileDescriptor fetched_;  // the scratch copy once renamed in, locked as well
  bool placed_ = false;
};

// Refuses `path` when it is, or its links lead to, a named pipe, a device or a
// socket: HostError naming it and its kind, then `refusal` (what the command
// takes instead). Gives nothing for a regular file, a folder or nothing at all.
void refuseSpecialFile(const std::filesystem::path& path, const std::string& refusal);

// `given` (which leads to `target`) as a thing of `mode` that is no regular file:
// "\"…/pipe\" is a named pipe (FIFO) on this Mac, not a regular file".
std::string notARegularFile(const std::filesystem::path& given, const std::filesystem::path& target, mode_t mode);

// Why the local `kind` ("file", "folder") a command reads is not at `path`: a symbolic
// link there that leads to nothing is named as such, with where it leads; else "no
// local file at ...".
std::string missingLocal(const std::filesystem::path& path, const std::string& kind);

// What put and get say of the domain's state database and the files SQLite
// keeps beside it (see PinnedLocalFile and FetchLanding::replaces), which they leave alone: this
// process holds connections on them, a descriptor on one closed outside SQLite
// drops their locks, and a file placed over one swaps it under them.
inline constexpr const char* stateDatabaseRefusal =
    "this domain's state database, or a file SQLite keeps beside it, which put never reads and get never replaces";

}  // namespace host
