#pragma once
// File helpers for data only the user may read: folders made 0700, files written
// atomically with mode 0600 from their first byte, and whole-file reads that tell
// a missing file apart from one that cannot be read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// Creates `folder` and every missing folder above it, each with mode 0700 whatever
// the umask; an empty `folder` is the current one. Folders that already exist are
// left as they are. Throws
// std::filesystem::filesystem_error.
void createDirectoriesOwnerOnly(const std::filesystem::path& folder);

// Replaces `file` with `bytes` so that a reader sees the old file or the new one,
// never a part, and no other user can read any byte of it: a temporary file beside
// the target is created exclusively with mode 0600, written, flushed to disk and
// renamed over the target. The target's folder must exist. On failure the target is
// unchanged, the temporary file is gone, and std::filesystem::filesystem_error is thrown.
void writeFileAtomicallyOwnerOnly(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

// The whole contents of `file`, or none when there is no file at that path (as
// for a missing file or a missing folder on the way). Any other failure, such as
// a folder at the path or no permission, throws std::filesystem::filesystem_error.
std::optional<std::vector<std::uint8_t>> readFileIfPresent(const std::filesystem::path& file);

}  // namespace platform
