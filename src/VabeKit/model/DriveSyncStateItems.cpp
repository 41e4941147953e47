// Item rows: reads, and the row writes every mutation is built from.
#include <algorithm>
#include <limits>

#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveSyncState.h"

namespace VabeKit {

using namespace DriveSyncStateSQL;
namespace Mapper = DriveItemMapper;

namespace {

// Each row, and the path of its parent, whose row gives the parent's id.
constexpr std::string_view itemQuery =
    "SELECT i.id, i.parent, i.path, i.name, i.folder, i.etag, i.size, i.mime, i.modified, i.local\n"
    "FROM items i\n";

// One row as read from the table. The table holds the parent's path but DriveItem wants the
// parent's id, so the path travels beside the item until queryItems has looked the id up.
struct ItemRow {
  DriveItem item;
  std::string parentPath;
};

// Reads columns by position, so the indexes must follow the SELECT list of itemQuery: a column
// added or moved there shifts every number after it here. The item's parentId is not set yet.
ItemRow itemFromRow(const Row& row) {
  ItemRow found;
  DriveItem& item = found.item;
  item.id = row.text(0);
  found.parentPath = row.text(1);
  item.path = row.text(2);
  item.name = row.text(3);
  item.isFolder = row.integer(4) == 1;
  // Etag, size, MIME type and date are NULL in a row that insertRow wrote without an object, such
  // as a folder's; their optionals then stay empty.
  item.etag = row.optionalText(5);
  item.size = row.optionalInteger(6);
  item.mimeType = row.optionalText(7);
  if (auto seconds = row.optionalReal(8)) item.modified = platform::dateFromSeconds(*seconds);
  item.isLocalOnly = row.integer(9) == 1;
  return found;
}

}  // namespace

bool DriveSyncState::isStorable(std::string_view path) {
  // A NUL would make SQLite's text functions see a shorter key than the one stored.
  return path.find('\0') == std::string_view::npos;
}

// The throwing form of isStorable, for a path a caller asks to store; isListedFile uses the plain
// test and passes over such a key without an error.
void DriveSyncState::requireStorable(std::string_view path) {
  if (!isStorable(path)) throw DriveSyncStateError("a path holding a NUL character cannot be stored");
}

// --- Reads

std::vector<DriveItem> DriveSyncState::queryItems(std::string_view whereTail, std::initializer_list<SQLValue> params) {
  // The tail is appended to the statement as it stands, so it must be fixed SQL text with its
  // values bound through `params`. No lock is taken here: the public reads take lock_ first, the
  // write steps call this from inside a transaction.
  std::string sql;
  sql.reserve(itemQuery.size() + whereTail.size());
  sql.append(itemQuery).append(whereTail);
  std::vector<ItemRow> rows = db_->query(sql, params, itemFromRow);
  // Rows in one answer mostly share a few parents (a folder's children, or a
  // stretch of paths in order): each parent's id is read once per answer.
  std::unordered_map<std::string, std::string> parentIds;
  std::vector<DriveItem> items;
  items.reserve(rows.size());
  for (ItemRow& row : rows) {
    auto known = parentIds.find(row.parentPath);
    if (known == parentIds.end()) {
      // An empty id is also the one itemWithId answers with the root, so an item whose parent has
      // no row counts as lying in the root.
      std::string id;  // "" where no row has that path
      db_->each("SELECT id FROM items WHERE path = ?", {text(row.parentPath)},
                [&](const Row& parent) { id = parent.text(0); });
      // The parent path is moved out only here, after the query has bound it; on a hit it is left
      // in the row. For 200 children of one folder the id query runs once and the other 199 rows
      // find it in the map.
      known = parentIds.emplace(std::move(row.parentPath), std::move(id)).first;
    }
    row.item.parentId = known->second;
    items.push_back(std::move(row.item));
  }
  return items;
}

// Returns the first row and drops the rest. It adds no LIMIT, so a tail that can match many rows
// should bring its own, as siblingNamed does.
std::optional<DriveItem> DriveSyncState::queryItem(std::string_view whereTail,
                                                   std::initializer_list<SQLValue> params) {
  std::vector<DriveItem> items = queryItems(whereTail, params);
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

// prune needs this order: a folder can become empty only once its emptied subfolder is gone.
std::vector<std::string> DriveSyncState::ancestorsDeepestFirst(std::string_view path) {
  std::vector<std::string> folders = Mapper::ancestorsOf(path);
  std::reverse(folders.begin(), folders.end());
  return folders;
}

std::optional<DriveItem> DriveSyncState::rowAt(std::string_view path) {
  return queryItem("WHERE i.path = ?", {text(path)});
}

std::optional<DriveItem> DriveSyncState::itemWithId(const std::string& id) {
  // The root is answered without a query or the lock; the empty id and, below, the empty path
  // stand for it.
  if (id.empty()) return DriveItem::root();
  std::lock_guard guard(lock_);
  return queryItem("WHERE i.id = ?", {text(id)});
}

std::optional<DriveItem> DriveSyncState::itemWithPath(const std::string& path) {
  if (path.empty()) return DriveItem::root();
  std::lock_guard guard(lock_);
  return rowAt(path);
}

std::vector<DriveItem> DriveSyncState::childrenOf(const std::string& folder, const std::optional<std::string>& after,
                                                  std::int64_t limit) {
  std::lock_guard guard(lock_);
  // Pages by the last name seen, not by an offset, so rows added or removed between two calls do
  // not shift the next page. With names a, b, c and a limit of 2, the first call gives a and b,
  // and a call with `after` = b gives c. Without `after` the bound is the empty string, which
  // sorts before every other text.
  return queryItems("WHERE i.parent = ? AND i.name > ? ORDER BY i.name LIMIT ?",
                    {text(folder), text(after.value_or("")), integer(limit)});
}

std::vector<DriveItem> DriveSyncState::allItemsAfter(const std::optional<std::string>& after, std::int64_t limit) {
  std::lock_guard guard(lock_);
  // The same paging over the whole table, files and folders alike, with the path as the key.
  return queryItems("WHERE i.path > ? ORDER BY i.path LIMIT ?", {text(after.value_or("")), integer(limit)});
}

std::vector<DriveItem> DriveSyncState::filesUnder(const std::string& prefix) {
  std::lock_guard guard(lock_);
  // Compares the leading characters literally, where LIKE would treat % and _ in a path as
  // wildcards. The prefix is plain text and need not end at a folder: "a" matches "ab.txt" too,
  // and an empty prefix matches every file.
  return queryItems("WHERE i.folder = 0 AND substr(i.path, 1, length(?1)) = ?1 ORDER BY i.path", {text(prefix)});
}

std::optional<DriveItem> DriveSyncState::siblingNamed(const std::string& name, const std::string& folder,
                                                      const std::optional<std::string>& excluding) {
  // Names are compared by collision key, not letter by letter, so the sibling found may be spelled
  // differently. Without `excluding` the id is compared with the empty string, which no item but
  // the root goes by.
  std::string key = Mapper::collisionKey(name);
  std::lock_guard guard(lock_);
  return queryItem("WHERE i.parent = ? AND i.name_key = ? AND i.id <> ? LIMIT 1",
                          {text(folder), text(key), text(excluding.value_or(""))});
}

// Counts direct children only and takes no lock, so that prune can call it inside a transaction;
// hasChildren is the locking form.
std::int64_t DriveSyncState::countChildren(std::string_view folder) {
  auto counts = db_->query("SELECT count(*) FROM items WHERE parent = ?", {text(folder)},
                           [](const Row& row) { return row.integer(0); });
  return counts.empty() ? 0 : counts.front();
}

bool DriveSyncState::hasChildren(const std::string& folder) {
  std::lock_guard guard(lock_);
  return countChildren(folder) > 0;
}

// --- Row writes

std::string DriveSyncState::freeIdentifier(const std::string& base) {
  std::string candidate = base;
  // Numbering starts at 2: if "x" and "x#2" are taken, the answer is "x#3".
  for (std::int64_t n = 2; db_->exists("SELECT 1 FROM items WHERE id = ?", {text(candidate)}); ++n)
    candidate = base + "#" + std::to_string(n);
  return candidate;
}

std::string DriveSyncState::freeName(const std::string& name, std::string_view folder,
                                     const std::optional<std::string>& excluding) {
  // `excluding` names a row whose own name must not count as taken, such as the one whose id
  // insertRow keeps.
  std::string_view excluded = excluding ? std::string_view(*excluding) : std::string_view();
  std::string key = Mapper::collisionKey(name);
  if (!db_->exists("SELECT 1 FROM items WHERE parent = ? AND name_key = ? AND id <> ? LIMIT 1",
                   {text(folder), text(key), text(excluded)}))
    return name;
  // Only a collision pays for reading every key in the folder; the probe above settles the usual
  // case with one lookup.
  std::unordered_set<std::string> taken;
  db_->each("SELECT name_key FROM items WHERE parent = ? AND id <> ?", {text(folder), text(excluded)},
            [&](const Row& row) { taken.insert(row.text(0)); });
  return Mapper::disambiguated(name, taken);
}

std::string DriveSyncState::insertRow(const std::string& path, bool folder, const DriveObject* object, bool local,
                                      const std::optional<std::string>& keepingId, ListingCaches* caches) {
  // Dereferencing is sound because only an attempt with onlyIfPathFree set can return nullopt.
  return *insertRow(path, folder, object, local, keepingId, caches, false);
}

// Settles a free name first, then the stamp, then the id, and inserts. Only the name gives way to
// a sibling: the path is stored as given, so a row's name can differ from the last part of its
// path. Returns nullopt only when onlyIfPathFree is set and the insert met a conflict.
std::optional<std::string> DriveSyncState::insertRow(const std::string& path, bool folder, const DriveObject* object,
                                                     bool local, const std::optional<std::string>& keepingId,
                                                     ListingCaches* caches, bool onlyIfPathFree) {
  std::string parent = Mapper::parentOf(path);
  std::string name = Mapper::nameOf(path);
  std::string key = Mapper::collisionKey(name);
  // Every child of a folder a replacement created is known: a key not among them is free.
  std::unordered_set<std::string>* freshKeys = caches ? caches->freshKeysIn(parent) : nullptr;
  // Without caches, or for a folder whose children are not all known, the table must be asked.
  // With them, the query is spared unless the key is already in the set.
  if (!freshKeys || freshKeys->contains(key)) {
    std::string free = freeName(name, parent, keepingId);
    if (free != name) {
      name = std::move(free);
      key = Mapper::collisionKey(name);
    }
  }
  std::optional<double> modified;
  if (object && object->modified) modified = platform::secondsSince1970(*object->modified);
  // An attempt that may write nothing takes its stamp only once it has written.
  std::int64_t stamp = 0;
  if (onlyIfPathFree) {
    stamp = currentStamp();
    // Checked before the increment, which would overflow a signed integer at its maximum.
    if (stamp == std::numeric_limits<std::int64_t>::max()) nextStamp();  // refuses, as any write would
    ++stamp;
  } else {
    stamp = nextStamp();
  }
  // Binds twelve values in the column order shared by the INSERT texts below; a new column must be
  // added to all of them and here. Name, key and stamp are captured by reference, so a second call
  // after a taken id reuses the same ones.
  auto insert = [&](std::string_view sql, const std::string& id) {
    db_->run(sql, {text(id), text(path), text(parent), text(name), text(key), integer(folder ? 1 : 0),
                   object ? text(object->etag) : null(), object ? integer(object->size) : null(),
                   object ? textOrNull(object->mimeType) : null(), modified ? real(*modified) : null(),
                   integer(local ? 1 : 0), integer(stamp)});
  };
  constexpr std::string_view insertSQL =
      "INSERT INTO items(id, path, parent, name, name_key, folder, etag, size, mime, modified, local, stamp)\n"
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  std::string id;
  if (onlyIfPathFree) {
    // Taken path or taken identifier alike: the caller looks the path up and
    // takes the usual way, on which this attempt leaves no trace.
    id = keepingId ? *keepingId : Mapper::mintedIdentifierFor(path);
    insert(
        "INSERT INTO items(id, path, parent, name, name_key, folder, etag, size, mime, modified, local, stamp)\n"
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
        id);
    // Nothing was written, so the stamp counter and the caches stay as they were. Had the counter
    // stood at 41, the row would carry 42 and the nextStamp() below would move the counter to 42
    // to match.
    if (db_->changes() == 0) return std::nullopt;
    nextStamp();
  } else if (keepingId) {
    // A kept id goes in without a conflict clause: if it is taken the statement fails, rather than
    // the item quietly getting another identity.
    id = *keepingId;
    insert(insertSQL, id);
  } else {
    // The minted identifier is nearly always free: the insert itself finds out,
    // and only a taken one costs the search for a free one.
    id = Mapper::mintedIdentifierFor(path);
    insert(
        "INSERT INTO items(id, path, parent, name, name_key, folder, etag, size, mime, modified, local, stamp)\n"
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING",
        id);
    // Only a conflict on the id is skipped by the statement above, so no change means the id was
    // taken; other conflicts still fail.
    if (db_->changes() == 0) {
      id = freeIdentifier(id);
      insert(insertSQL, id);
    }
  }
  // The caches learn of the row only once it is in the table. The key is moved away here, after
  // its last use.
  if (freshKeys) freshKeys->insert(std::move(key));
  if (folder && caches) caches->madeFolder(path);
  return id;
}

DriveSyncState::Touched DriveSyncState::ensureFolders(const std::vector<std::string>& folders, bool local) {
  Touched touched;
  ensureFolders(folders, local, touched, nullptr);
  return touched;
}

void DriveSyncState::ensureFolders(const std::vector<std::string>& folders, bool local, Touched& touched,
                                   ListingCaches* caches) {
  for (const std::string& folder : folders) {
    if (caches && caches->ensuredFolders.contains(folder)) continue;
    struct Stored {
      std::string id;
      bool local;
    };
    // Reads just the two columns needed; rowAt would also look up the parent's id.
    std::optional<Stored> row;
    db_->each("SELECT id, local FROM items WHERE path = ?", {text(folder)},
              [&](const Row& found) { row = Stored{found.text(0), found.integer(1) == 1}; });
    if (!row) {
      touched.addMade(insertRow(folder, true, nullptr, local, std::nullopt, caches));
      continue;
    }
    // The change goes one way: a local-only folder becomes a server folder, but a call with
    // `local` set leaves an existing server folder as it is.
    if (row->local && !local) {
      db_->run("UPDATE items SET local = 0, stamp = ? WHERE id = ?", {integer(nextStamp()), text(row->id)});
      touched.add(row->id);
    }
    // Remembered only when ensured as a server folder. After a call with `local` set the row may
    // still be local-only, and a later call without it must not skip the update.
    if (caches && !local && !caches->ensuredFolders.contains(folder)) caches->ensuredFolders.insert(folder);
  }
}

bool DriveSyncState::isListedFile(std::string_view path) {
  if (!Mapper::isShown(path) || Mapper::isFolderPath(path)) return false;
  // A key no path can reach would make a row nobody can list or open.
  return isStorable(path) && !Mapper::unreachableReason(path);
}

DriveSyncState::Touched DriveSyncState::putFile(const DriveObject& object, const std::optional<std::string>& keepingId) {
  Touched touched;
  // A key that is not shown as a file is passed over, not refused: nothing is written and the
  // result is empty.
  if (!isListedFile(object.path)) return touched;
  touched = ensureFolders(Mapper::ancestorsOf(object.path), false);
  std::optional<DriveItem> row = rowAt(object.path);
  if (!row) {
    touched.addMade(insertRow(object.path, false, &object, false, keepingId));
    return touched;
  }
  // A folder's row at this path is left alone; the object does not turn it into a file.
  if (row->isFolder) return touched;
  // A missing MIME type is no change, since the update then keeps the stored one: etag e1 and size
  // 10 against the same two values counts as unchanged. The date is not compared, so a new date
  // alone is stored without the id being reported.
  bool unchanged = row->etag && *row->etag == object.etag && row->size && *row->size == object.size &&
                   (!object.mimeType || (row->mimeType && *row->mimeType == *object.mimeType));
  std::optional<double> modified;
  if (object.modified) modified = platform::secondsSince1970(*object.modified);
  // Written even when unchanged: the new stamp tells a full replacement the row is current.
  db_->run(
      "UPDATE items SET etag = ?, size = ?, mime = coalesce(?, mime), modified = coalesce(?, modified), stamp = ? "
      "WHERE id = ?",
      {text(object.etag), integer(object.size), textOrNull(object.mimeType), modified ? real(*modified) : null(),
       integer(nextStamp()), text(row->id)});
  if (!unchanged) touched.ids.insert(row->id);
  return touched;
}

// Keeps one row per path: vacating a path again only moves its stamp forward.
void DriveSyncState::vacate(std::string_view path, std::int64_t stamp) {
  db_->run("INSERT INTO vacated(path, stamp) VALUES(?, ?) ON CONFLICT(path) DO UPDATE SET stamp = excluded.stamp",
           {text(path), integer(stamp)});
}

// Each removal leaves its path and a new stamp in `vacated`; a bare DELETE on items would lose
// that trace.
void DriveSyncState::deleteRow(const DriveItem& row, Touched& touched) {
  vacate(row.path, nextStamp());
  db_->run("DELETE FROM items WHERE id = ?", {text(row.id)});
  touched.ids.insert(row.id);
}

DriveSyncState::Touched DriveSyncState::dropFile(const std::string& path, bool keepFolder) {
  Touched touched;
  // Matches files only, so a folder's path deletes nothing.
  std::optional<DriveItem> row = queryItem("WHERE i.path = ? AND i.folder = 0", {text(path)});
  if (!row) return touched;
  deleteRow(*row, touched);
  // Must follow the deletion: prune counts children, and the file would still keep its folder from
  // being empty.
  merge(touched, prune(ancestorsDeepestFirst(path), keepFolder));
  return touched;
}

DriveSyncState::Touched DriveSyncState::prune(const std::vector<std::string>& foldersDeepestFirst, bool keepFolder) {
  Touched touched;
  for (const std::string& folder : foldersDeepestFirst) {
    std::optional<DriveItem> row = rowAt(folder);
    if (!row) continue;
    // Stopping is enough, because a folder that stays is itself a child of the next one up. After
    // a/b/f goes, an empty b is removed; if a still holds c, the climb ends at a.
    if (row->isLocalOnly || countChildren(folder) > 0) break;
    touched.ids.insert(row->id);
    if (keepFolder) {
      // The folder the caller worked in stays visible, as a local-only folder.
      db_->run("UPDATE items SET local = 1, stamp = ? WHERE id = ?", {integer(nextStamp()), text(row->id)});
      break;
    }
    vacate(row->path, nextStamp());
    db_->run("DELETE FROM items WHERE id = ?", {text(row->id)});
  }
  return touched;
}

// Empties `more` where it can instead of copying. The shortcut replaces `made` as well, so it
// counts on `made` being empty whenever `ids` is.
void DriveSyncState::merge(Touched& into, Touched&& more) {
  if (!into.collecting) return;
  if (into.ids.empty()) {
    into.ids = std::move(more.ids);
    into.made = std::move(more.made);
    return;
  }
  into.merge(more);
}

// --- Public writes

DriveSyncState::Touched DriveSyncState::upsertFile(const DriveObject& object) {
  return transaction([&] { return putFile(object, std::nullopt); });
}

DriveSyncState::Touched DriveSyncState::removeFile(const std::string& path, bool keepFolder) {
  return transaction([&] { return dropFile(path, keepFolder); });
}

DriveItem DriveSyncState::addLocalFolder(const std::string& path) {
  return transaction([&] {
    if (std::optional<DriveItem> row = rowAt(path)) return *row;  // a server folder stays a server folder
    requireStorable(path);
    ensureFolders(Mapper::ancestorsOf(path), false);
    std::string id = insertRow(path, true, nullptr, true, std::nullopt);
    // Read back rather than built here, since insertRow may have changed the name and chosen
    // another id.
    std::optional<DriveItem> created = queryItem("WHERE i.id = ?", {text(id)});
    if (!created) throw DriveSyncStateError("the new folder's row cannot be read back");
    return *created;
  });
}

}  // namespace VabeKit
