/*
 * Renames a file beside itself by trying numbered names in turn until one is free, letting the
 * rename itself test the name where the file system can do that.
 */
#include "platform/posix/SetAsideFile.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

fs::path setAsideFile(const fs::path& file) {
  constexpr int kMostTries = 1000;
  for (int attempt = 1; attempt <= kMostTries; ++attempt) {
    fs::path aside = file;
    // += appends without a separator, so "a.db" becomes "a.db.unreadable", then
    // "a.db.unreadable-2"; /= would name an entry inside the file.
    aside += attempt == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(attempt);
    // RENAME_NOREPLACE: a name taken meanwhile is never overwritten.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EEXIST) continue;
    if (errno != EINVAL) throw fs::filesystem_error("cannot set aside", file, aside, std::error_code(errno, std::generic_category()));
    // A file system without RENAME_NOREPLACE: look, then rename.
    std::error_code error;
    // A look that fails counts as a taken name, so the plain rename, which would replace a file,
    // follows only a look that found nothing.
    if (fs::exists(aside, error) || error) continue;
    fs::rename(file, aside);
    return aside;
  }
  throw fs::filesystem_error("cannot set aside", file, std::make_error_code(std::errc::file_exists));
}

}  // namespace platform
