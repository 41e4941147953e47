#pragma once
// Pure decisions behind the engine's writes: which pending renames a path must
// wait for, which folder moves are impossible, where a conflict copy goes, and
// which keys a folder deletion may remove. No store or network access here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VabeKit/model/DriveItem.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/TimeZone.h"

namespace VabeKit::DriveSyncWriteRules {

// The longest Drive path in UTF-8 bytes.
inline constexpr std::size_t maxPathBytes = 1024;
// A new file's path may take one byte less, so a folder of that name would still fit.
inline constexpr std::size_t maxNewPathBytes = maxPathBytes - 1;

// Whether a rename whose local target is `target` must finish before work on
// `path`: the path is the target, lies inside a target folder, or is a folder
// holding the target. Canonically equivalent text is equal; case counts.
bool isAround(std::string_view target, std::string_view path);

// Whether moving the folder at `folder` to `newPath` would put it inside itself.
bool movesIntoItself(std::string_view folder, std::string_view newPath);

// The longest UTF-8 length a file path under `folder` gets once the folder
// lies at `newPath`; 0 when `files` holds no file row.
std::int64_t longestPathAfterMove(const std::vector<DriveItem>& files, std::string_view folder,
                                  std::string_view newPath);

// How many conflict-copy names a write tries before it gives up.
inline constexpr int conflictCopyAttempts = 20;

// The path of conflict copy number `attempt` of the file `name` in the folder
// `parent`. The name's base is shortened, by whole characters, when the path
// would otherwise pass the longest path a new file may have.
std::string conflictCopyPath(std::string_view parent, std::string_view name, platform::Date date, int attempt,
                             const platform::TimeZone& timeZone);

// What a recursive folder deletion may remove: the keys of the shown files
// whose stored row has the listed etag, and every folder marker. Files the
// store does not know, or knows at another version, are kept and returned.
struct FolderDeletion {
  std::vector<std::string> keys;
  std::vector<DriveObject> unseen;
  bool operator==(const FolderDeletion&) const = default;
};
FolderDeletion folderDeletion(const std::vector<DriveObject>& listed, const std::vector<DriveItem>& storedFiles);

}  // namespace VabeKit::DriveSyncWriteRules
