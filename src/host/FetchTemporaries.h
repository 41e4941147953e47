#pragma once
// The names a fetch's temporaries take beside their destinations, made so that
// a sweep tells them from every other file, a user's file of the same look
// included.
//
// A temporary is named ".NAME.vabe-TAG.part": NAME is the destination's name,
// shortened where the whole would not fit the file system's limit, and TAG a
// keyed hash of the temporary's own inode under a secret that only this user's
// hosts read. A copy of a temporary, a file fetched from the Drive under such a
// name, or one the user named so, is another inode and so bears the wrong tag;
// no key guessed and no name copied makes one that a sweep takes. Where the
// file system cannot make unnamed files, a temporary waits under a provisional
// name (see LockedEntry.h) whose mark is keyed by the same secret.
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/posix/LockedEntry.h"

namespace host {

class FetchTemporaryNames {
 public:
  // Reads the secret kept in `keyFile` (owner-only), making it the first time.
  // Throws std::filesystem::filesystem_error.
  explicit FetchTemporaryNames(std::filesystem::path keyFile);

  // How temporaries for `destination` are named and found; `nameMax` is the
  // longest name its folder takes.
  platform::LockedEntryNames forDestination(const std::filesystem::path& destination, std::size_t nameMax) const;
  // How temporaries are found in any folder (for a sweep).
  platform::LockedEntryNames forSweep() const { return forDestination({}, 255); }

  // The temporary's name for the file `inode` beside `destinationName`.
  std::string nameFor(const std::string& destinationName, ino_t inode, std::size_t nameMax) const;
  // Whether `name` is a temporary's name for the file `found`.
  bool isTemporary(const std::string& name, const struct stat& found) const;

 private:
  std::string tagFor(ino_t inode) const;

  std::string key_;
};

// The longest name `folder` takes (NAME_MAX of its file system).
std::size_t longestNameIn(const std::filesystem::path& folder);

// Removes from `folder` the temporaries of fetches whose host ended: named as
// `names` names them, of this user, and held by no running host. Anything else
// is left alone. Gives how many went; never throws.
std::size_t sweepLeftFetchTemporaries(const std::filesystem::path& folder, const FetchTemporaryNames& names) noexcept;

}  // namespace host
