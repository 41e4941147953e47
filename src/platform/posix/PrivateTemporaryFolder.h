#pragma once
// Temporary folders for the user's own data. The process's temporary directory
// is shared by every user of the machine, so files holding a user's contents go
// into a folder of their own in there, which only that user may enter.
#include <filesystem>
#include <string>

namespace platform {

// Makes a new folder, mode 0700, named `prefix` and six random characters, in
// the process's temporary directory (see TemporaryDirectory.h). Throws
// std::filesystem::filesystem_error.
std::filesystem::path makePrivateTemporaryFolder(const std::string& prefix);

}  // namespace platform
