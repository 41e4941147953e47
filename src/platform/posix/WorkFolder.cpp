#include "platform/posix/WorkFolder.h"

#include <unistd.h>

#include <string_view>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

namespace {

// Work folders lie in folders every program writes in (the temporary folder),
// so their names bear a mark: a hash of the name and of the folder's own inode.
// A folder that only looks like one, or a copy of one, never bears the right one.
// No secret goes into it: no download of a file makes a folder, and nothing but
// a deliberate forgery of the user's own makes one.
const std::string markKey = "vabe work folder";

std::string finalNameFor(const std::string& prefix, const std::string& pid, const std::string& random,
                         const struct stat& made) {
  const std::string unmarked = prefix + pid + "-" + random;
  return unmarked + "-" + entryMark(markKey, std::to_string(made.st_ino) + " " + unmarked);
}

// Whether `name` is the name a work folder made with `prefix` gets, for the
// folder `found`: `prefix`, the process id, "-", six characters, "-" and the mark.
bool isWorkFolderName(std::string_view name, const std::string& prefix, const struct stat& found) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  const auto dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || rest.size() < dash + 8) return false;
  const std::string pid(rest.substr(0, dash));
  if (pid.find_first_not_of("0123456789") != std::string::npos) return false;
  return name == finalNameFor(prefix, pid, std::string(rest.substr(dash + 1, 6)), found);
}

}  // namespace

LockedEntryNames workFolderNames(const std::string& prefix) {
  return {.kind = EntryKind::folder,
          .stem = prefix,
          .finalName = [prefix](const std::string& random,
                                const struct stat& made) { return finalNameFor(prefix, std::to_string(::getpid()), random, made); },
          .isFinalName = [prefix](const std::string& name,
                                  const struct stat& found) { return isWorkFolderName(name, prefix, found); },
          .mark = [](const std::string& text) { return entryMark(markKey, text); }};
}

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
