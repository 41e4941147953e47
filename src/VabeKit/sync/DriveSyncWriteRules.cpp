/*
 * Each function here works from its arguments alone and keeps nothing between calls, so no order
 * of calls is needed. The tests on renames and moves compare text through DriveText's equivalence,
 * while the deletion plan matches paths byte for byte and the length rules count bytes.
 */
#include "VabeKit/sync/DriveSyncWriteRules.h"

#include <algorithm>
#include <unordered_map>

#include "VabeKit/model/DriveConflictRule.h"
#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveText.h"

namespace VabeKit::DriveSyncWriteRules {

namespace Mapper = DriveItemMapper;

bool isAround(std::string_view target, std::string_view path) {
  // The prefix tests run only with a folder as the prefix. A file target needs full equality, or a
  // rename to the file "a" would also hold up work on "ab".
  if (Mapper::isFolderPath(target) && DriveText::hasEquivalentPrefix(path, target)) return true;
  if (!Mapper::isFolderPath(target) && DriveText::equivalent(path, target)) return true;
  return Mapper::isFolderPath(path) && DriveText::hasEquivalentPrefix(target, path);
}

// A folder's path is a prefix of itself, so the equivalence test comes first: a move that only
// changes how the same text is composed does not count as going inside.
bool movesIntoItself(std::string_view folder, std::string_view newPath) {
  return Mapper::isFolderPath(folder) && !DriveText::equivalent(folder, newPath) &&
         DriveText::hasEquivalentPrefix(newPath, folder);
}

std::int64_t longestPathAfterMove(const std::vector<DriveItem>& files, std::string_view folder,
                                  std::string_view newPath) {
  std::size_t longest = 0;
  bool any = false;
  for (const DriveItem& file : files) {
    if (file.isFolder) continue;
    any = true;
    longest = std::max(longest, file.path.size());
  }
  if (!any) return 0;
  // Assumes that each file lies under `folder`, so the move swaps the same prefix everywhere and
  // the longest path stays the longest. The sum is signed because `newPath` may be the shorter
  // one: 30 bytes under a folder of 10, moved to one of 4, gives 24.
  return static_cast<std::int64_t>(longest) - static_cast<std::int64_t>(folder.size()) +
         static_cast<std::int64_t>(newPath.size());
}

std::string conflictCopyPath(std::string_view parent, std::string_view name, platform::Date date, int attempt,
                             const platform::TimeZone& timeZone) {
  std::string path = Mapper::childOf(parent, DriveConflictRule::copyNameFor(name, date, attempt, timeZone), false);
  // Cut the base by what the path is over, until it fits; the stamp and the extension stay whole.
  const std::string composed = DriveText::nfc(name);
  auto [base, extension] = Mapper::splitExtension(composed);
  // With the limit at 1023, a path of 1030 bytes is over by 7, so the base gives up at least 7
  // bytes. The copy name is then composed afresh and measured again; the base shrinks on each
  // pass, so the loop ends.
  while (path.size() > maxNewPathBytes) {
    const std::size_t over = path.size() - maxNewPathBytes;
    if (base.size() <= over) break;  // nothing sensible left to cut; the store refuses the key
    base = DriveText::prefixWithinBytes(base, base.size() - over);
    std::string shorter(base);
    shorter += extension;
    path = Mapper::childOf(parent, DriveConflictRule::copyNameFor(shorter, date, attempt, timeZone), false);
  }
  return path;
}

FolderDeletion folderDeletion(const std::vector<DriveObject>& listed, const std::vector<DriveItem>& storedFiles) {
  // The keys are views into `storedFiles`, which outlives the map. If two file rows share a path,
  // the first one counts.
  std::unordered_map<std::string_view, const DriveItem*> rows;
  rows.reserve(storedFiles.size());
  for (const DriveItem& row : storedFiles)
    if (!row.isFolder) rows.emplace(row.path, &row);

  FolderDeletion plan;
  for (const DriveObject& object : listed) {
    // Objects skipped here land in neither list, so the caller does not hear of them.
    if (object.path.empty() || !Mapper::isShown(object.path)) continue;
    if (Mapper::isFolderPath(object.path)) {
      plan.keys.push_back(object.path);  // a marker holds no contents
      continue;
    }
    auto row = rows.find(object.path);
    if (row != rows.end() && row->second->etag == object.etag) plan.keys.push_back(object.path);
    else plan.unseen.push_back(object);
  }
  return plan;
}

}  // namespace VabeKit::DriveSyncWriteRules
