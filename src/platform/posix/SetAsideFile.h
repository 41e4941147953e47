#pragma once
// Moving a file that cannot be used out of the way without losing it: it is renamed
// beside itself, so its bytes stay for whoever wants to look at them.
#include <filesystem>

namespace platform {

// Renames `file` to "<name>.unreadable" in its folder, or "<name>.unreadable-2", -3,
// ... when that name is taken (an earlier file set aside is never replaced). Gives the
// new path. Throws std::filesystem::filesystem_error when the file cannot be renamed.
std::filesystem::path setAsideFile(const std::filesystem::path& file);

}  // namespace platform
