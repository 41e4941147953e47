// Mutations of many rows: moving a file row, moving and removing a folder's
// subtree, and replacing the whole store from a full listing.
#include <algorithm>
#include <deque>

#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveSyncState.h"

namespace VabeKit {

using namespace DriveSyncStateSQL;
namespace Mapper = DriveItemMapper;

namespace {

bool underHiddenRoot(std::string_view path) {
  return std::any_of(Mapper::hiddenRoots.begin(), Mapper::hiddenRoots.end(),
                     [&](std::string_view root) { return path.starts_with(root); });
}

}  // namespace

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

DriveSyncState::Touched DriveSyncState::replaceAllWith(const std::vector<DriveObject>& objects,
                                                       std::int64_t startedAt,
                                                       const std::vector<PendingRename>& renamesAtStart) {
  std::vector<PendingRename> renames;
  {
    std::lock_guard guard(lock_);
    renames = selectPendingRenames();
  }
  // Renames pending now come first; one that ended during the listing still
  // explains an old path the listing may have seen.
  for (const PendingRename& rename : renamesAtStart)
    if (std::find(renames.begin(), renames.end(), rename) == renames.end()) renames.push_back(rename);

  // A listing taken while a rename is in flight shows its items at their new local places.
  std::vector<const DriveObject*> listing;
  listing.reserve(objects.size());
  std::deque<DriveObject> moved;
  for (const DriveObject& object : objects) {
    if (!renames.empty()) {
      std::string local = PendingRename::local(object.path, renames);
      if (local != object.path) {
        listing.push_back(&moved.emplace_back(object.at(std::move(local))));
        continue;
      }
    }
    listing.push_back(&object);
  }

  return transaction([&] {
    Touched touched;
    std::unordered_set<std::string_view> listed;
    listed.reserve(listing.size());
    // Nothing is deleted until every listed object is written, so a folder once ensured stays ensured.
    std::unordered_set<std::string> ensuredFolders;
    for (const DriveObject* object : listing) {
      const std::string& path = object->path;
      if (path.empty() || underHiddenRoot(path)) continue;
      listed.insert(path);
      // A row written, deleted or moved away since the listing began is newer than what the listing saw.
      if (db_->exists("SELECT 1 FROM items WHERE path = ? AND stamp > ?", {text(path), integer(startedAt)})) continue;
      if (db_->exists("SELECT 1 FROM vacated WHERE path = ? AND stamp > ?", {text(path), integer(startedAt)}))
        continue;
      merge(touched, putFile(*object, std::nullopt, &ensuredFolders));
    }
    auto stale = db_->query("SELECT path FROM items WHERE folder = 0 AND stamp <= ?", {integer(startedAt)},
                            [](const Row& row) { return row.text(0); });
    for (const std::string& path : stale)
      if (!listed.contains(path)) merge(touched, dropFile(path, false));
    // Listings from now on begin later than every path vacated so far.
    db_->run("DELETE FROM vacated WHERE stamp <= ?", {integer(startedAt)});
    return touched;
  });
}

}  // namespace VabeKit
