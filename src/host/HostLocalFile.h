#pragma once
// Where a fetched file goes on this machine. The user's file at the
// destination is never truncated or half written: the new bytes go into an
// owner-only temporary beside it, which is renamed over it only once it is
// complete and on disk.
//
// The temporary is a hidden file ".NAME.vabe-UUID.part", locked (flock) by the
// host that writes it for as long as it lives. The lock goes when that host
// ends, however it ends, so a later host can tell a temporary still being
// written from one that a killed host left, and removes only the latter.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/posix/FileDescriptor.h"

namespace host {

// One fetch's place beside its destination, taken before the fetch starts, so
// that a destination the fetch could not be put at fails before any byte is
// fetched, and a host killed at any point leaves only a temporary the next
// host sweeps.
class FetchLanding {
 public:
  // The destination is `to`, or `to`/`name` when `to` is a folder. Removes the
  // temporaries that hosts which died left in the destination's folder, then
  // makes this fetch's temporary there: owner-only (0600) and locked. Throws
  // std::filesystem::filesystem_error (EISDIR when a folder is at the destination).
  FetchLanding(std::filesystem::path to, const std::string& name);
  // Removes the temporary unless the file was placed.
  ~FetchLanding();
  FetchLanding(const FetchLanding&) = delete;
  FetchLanding& operator=(const FetchLanding&) = delete;

  const std::filesystem::path& destination() const noexcept { return to_; }
  const std::filesystem::path& temporary() const noexcept { return temporary_; }

  // Puts the fetched file `from` (the system's scratch copy, consumed) at the
  // destination and gives where it went. The new file keeps the mode of the
  // file it replaces, else the mode a new file gets under the umask; until just
  // before the rename it is owner-only. On any failure (a full disk included)
  // the file at the destination is as it was, and the temporary goes with this
  // object; std::filesystem::filesystem_error is thrown.
  std::filesystem::path place(const std::filesystem::path& from);

 private:
  std::filesystem::path to_;
  std::filesystem::path temporary_;
  platform::FileDescriptor reserved_;  // the temporary as made, locked until the end
  platform::FileDescriptor fetched_;   // the scratch copy once renamed in, locked as well
  bool placed_ = false;
};

// Removes from `folder` the temporaries of fetches whose host died: files
// named as FetchLanding names them, of this user, that no running host holds
// locked. Anything else is left alone. Gives how many went; never throws.
std::size_t sweepLeftFetchTemporaries(const std::filesystem::path& folder) noexcept;

// The size of the local file a put uploads, found by opening it for reading,
// so that a file the user may not read is told at once, by name. Throws
// std::filesystem::filesystem_error naming the file.
std::int64_t readableSize(const std::filesystem::path& file);

}  // namespace host
