#pragma once
// Where a fetched file goes on this machine. The user's file at the
// destination is never truncated or half written: the new bytes go into an
// owner-only temporary beside it, which is renamed over it only once it is
// complete and on disk.
#include <cstdint>
#include <filesystem>
#include <string>

namespace host {

// Puts the fetched file `from` (the system's scratch copy, consumed) at `to`,
// or into `to` under `name` when `to` is a folder. Gives where it went.
//
// The new file keeps the mode of the file it replaces, else the mode a new
// file gets under the umask. On any failure (a full disk included) the file
// at the destination is as it was, no temporary is left beside it, and
// std::filesystem::filesystem_error is thrown.
std::filesystem::path placeFetchedFile(const std::filesystem::path& from, std::filesystem::path to,
                                       const std::string& name);

// The size of the local file a put uploads, found by opening it for reading,
// so that a file the user may not read is told at once, by name. Throws
// std::filesystem::filesystem_error naming the file.
std::int64_t readableSize(const std::filesystem::path& file);

}  // namespace host
