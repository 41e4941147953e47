#include "platform/posix/WorkFolder.h"

#include <unistd.h>

#include <string_view>
#include <system_error>

#include "platform/posix/LockedEntry.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Whether `name` is `prefix`, a process id (and, in provisional names, its
// start time), "-" and six characters: the names work folders get, so a sweep
// never takes a folder made some other way.
bool isWorkFolderName(std::string_view name, const std::string& prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  const auto dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || rest.size() - dash - 1 != 6) return false;
  return rest.substr(0, dash).find_first_not_of("0123456789") == std::string_view::npos;
}

LockedEntryNames workFolderNames(const std::string& prefix) {
  return {.kind = EntryKind::folder,
          .stem = prefix,
          .finalName = [prefix](const std::string& random,
                                const struct stat&) { return prefix + std::to_string(::getpid()) + "-" + random; },
          .isFinalName = [prefix](const std::string& name, const struct stat&) { return isWorkFolderName(name, prefix); }};
}

}  // namespace

WorkFolder::WorkFolder(const fs::path& parent, const std::string& prefix) {
  auto made = makeLockedEntry(parent, workFolderNames(prefix));
  path_ = std::move(made.path);
  lock_ = std::move(made.lock);
}

WorkFolder::~WorkFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  lock_.reset();
}

std::size_t sweepLeftWorkFolders(const fs::path& parent, const std::string& prefix) noexcept {
  try {
    return sweepLockedEntries(parent, workFolderNames(prefix));
  } catch (...) {
    return 0;
  }
}

}  // namespace platform
