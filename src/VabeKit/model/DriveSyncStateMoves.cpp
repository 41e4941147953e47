// Mutations of many rows: moving a file row, and moving and removing a folder's subtree.
#include <algorithm>

#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveSyncState.h"

namespace VabeKit {

using namespace DriveSyncStateSQL;
namespace Mapper = DriveItemMapper;

void DriveSyncState::requireFolderPath(std::string_view path) {
  // An empty or slash-less prefix would reach rows outside the folder: "" every row, "a" also "ab.txt".
  if (!Mapper::isFolderPath(path)) throw DriveSyncStateError("not a folder path");
}

DriveSyncState::Touched DriveSyncState::moveFileFrom(const std::string& from, const DriveObject& to, bool keepFolder) {
  return transaction([&] {
    std::optional<DriveItem> source = queryItem("WHERE i.path = ? AND i.folder = 0", {text(from)});
    if (!source) return putFile(to, std::nullopt);
    Touched touched;
    std::optional<DriveItem> occupant = rowAt(to.path);
    if (occupant && !occupant->isFolder && occupant->id != source->id) deleteRow(*occupant, touched);
    // The row lands at its new place before the folders it left are pruned,
    // so a folder on both sides of the move keeps its row and id.
    deleteRow(*source, touched);
    merge(touched, putFile(to, source->id));
    merge(touched, prune(ancestorsDeepestFirst(from), keepFolder));
    return touched;
  });
}

DriveSyncState::Touched DriveSyncState::moveSubtreeFrom(const std::string& from, const std::string& to,
                                                        bool keepFolder) {
  requireFolderPath(from);
  requireFolderPath(to);
  // Inside its own source the walk would displace rows of the subtree it is moving.
  if (to != from && to.starts_with(from)) throw DriveSyncStateError("a folder cannot move into itself");
  // Onto a folder above it, the moved rows would displace that folder's own rows, the source's among them.
  if (to != from && from.starts_with(to)) throw DriveSyncStateError("a folder cannot move onto a folder above it");
  requireStorable(to);
  return transaction([&] {
    std::vector<DriveItem> rows =
        queryItems("WHERE substr(i.path, 1, length(?1)) = ?1 ORDER BY i.path", {text(from)});
    ensureFolders(Mapper::ancestorsOf(to), false);
    Touched touched;
    for (const DriveItem& row : rows) {
      std::string newPath = to + row.path.substr(std::min(from.size(), row.path.size()));
      std::optional<DriveItem> occupant = rowAt(newPath);
      if (occupant && occupant->id != row.id) deleteRow(*occupant, touched);
      std::string newParent = Mapper::parentOf(newPath);
      std::string name = row.path == from ? freeName(Mapper::nameOf(newPath), newParent, row.id) : row.name;
      const std::int64_t stamp = nextStamp();
      vacate(row.path, stamp);
      db_->run("UPDATE items SET path = ?, parent = ?, name = ?, name_key = ?, stamp = ? WHERE id = ?",
               {text(newPath), text(newParent), text(name), text(Mapper::collisionKey(name)), integer(stamp),
                text(row.id)});
      touched.ids.insert(row.id);
    }
    merge(touched, prune(ancestorsDeepestFirst(from), keepFolder));
    return touched;
  });
}

DriveSyncState::Touched DriveSyncState::removeSubtree(const std::string& path, bool keepFolder) {
  requireFolderPath(path);
  return transaction([&] {
    Touched touched;
    db_->each("SELECT id FROM items WHERE substr(path, 1, length(?1)) = ?1", {text(path)},
              [&](const Row& row) { touched.ids.insert(row.text(0)); });
    db_->run(
        "INSERT INTO vacated(path, stamp) SELECT path, ?2 FROM items WHERE substr(path, 1, length(?1)) = ?1\n"
        "ON CONFLICT(path) DO UPDATE SET stamp = excluded.stamp",
        {text(path), integer(nextStamp())});
    db_->run("DELETE FROM items WHERE substr(path, 1, length(?1)) = ?1", {text(path)});
    merge(touched, prune(ancestorsDeepestFirst(path), keepFolder));
    return touched;
  });
}

}  // namespace VabeKit
