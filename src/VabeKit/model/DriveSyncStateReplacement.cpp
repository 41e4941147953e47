// Replacing the store's content from a full listing, at once or batch by batch
// as the listing's pages arrive.
//
// Every listed file's row leaves its batch stamped after the listing began:
// written, or found written since. So once every batch is in, the file rows
// still stamped at or below that moment are exactly the ones the listing
// lacks, and no set of listed paths has to be held.
#include <algorithm>
#include <utility>

#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveSyncState.h"
#include "platform/posix/ProcessIdentity.h"

namespace VabeKit {

using namespace DriveSyncStateSQL;
namespace Mapper = DriveItemMapper;

namespace {

bool underHiddenRoot(std::string_view path) {
  return std::any_of(Mapper::hiddenRoots.begin(), Mapper::hiddenRoots.end(),
                     [&](std::string_view root) { return path.starts_with(root); });
}

// Folders known to stand are remembered up to this many; past it the memory starts again.
constexpr std::size_t ensuredFoldersKept = 4096;

}  // namespace

// --- What a replacement remembers between rows

std::unordered_set<std::string>* DriveSyncState::ListingCaches::freshKeysIn(const std::string& folder) {
  auto found = freshFolders.find(folder);
  if (found == freshFolders.end()) return nullptr;
  found->second.batch = batch;
  return &found->second.keys;
}

void DriveSyncState::ListingCaches::madeFolder(const std::string& folder) {
  if (!ensuredFolders.contains(folder) && ensuredFolders.size() >= ensuredFoldersKept) ensuredFolders.clear();
  ensuredFolders.insert(folder);
  freshFolders[folder] = FreshFolder{{}, batch};
}

void DriveSyncState::ListingCaches::endBatch() {
  // A listing walks each folder in one stretch: a folder that took no row in
  // this batch is most likely done, and forgetting it keeps memory flat.
  std::erase_if(freshFolders, [&](const auto& entry) { return entry.second.batch != batch; });
  if (ensuredFolders.size() > ensuredFoldersKept) ensuredFolders.clear();
  ++batch;
}

void DriveSyncState::ListingCaches::forget() {
  ensuredFolders.clear();
  freshFolders.clear();
}

// --- The two steps

void DriveSyncState::writeListed(const std::vector<DriveObject>& objects, std::int64_t startedAt,
                                 std::vector<PendingRename>& renames, ListingCaches& caches, Touched& touched) {
  // Renames pending now come first; one that ended while the listing ran
  // still explains an old path the listing may have seen.
  std::vector<PendingRename> current = selectPendingRenames();
  for (PendingRename& rename : renames)
    if (std::find(current.begin(), current.end(), rename) == current.end()) current.push_back(std::move(rename));
  renames = std::move(current);

  // What the caches know holds only while nobody else wrote in between.
  if (currentStamp() != caches.lastStamp) caches.forget();
  const bool anyVacated = db_->exists("SELECT 1 FROM vacated WHERE stamp > ? LIMIT 1", {integer(startedAt)});

  for (const DriveObject& listed : objects) {
    // A listing taken while a rename is in flight shows its items at their new local places.
    std::optional<DriveObject> moved;
    if (!renames.empty()) {
      std::string local = PendingRename::local(listed.path, renames);
      if (local != listed.path) moved = listed.at(std::move(local));
    }
    const DriveObject& object = moved ? *moved : listed;
    const std::string& path = object.path;
    if (path.empty() || underHiddenRoot(path) || !isListedFile(path)) continue;
    // A path deleted or moved away since the listing began stays empty.
    if (anyVacated && db_->exists("SELECT 1 FROM vacated WHERE path = ? AND stamp > ?", {text(path), integer(startedAt)}))
      continue;
    putListed(object, startedAt, caches, touched);
  }
  caches.lastStamp = currentStamp();
  caches.endBatch();
}

void DriveSyncState::putListed(const DriveObject& object, std::int64_t startedAt, ListingCaches& caches,
                               Touched& touched) {
  // In a folder this listing made, rows are only the listing's own: the row is
  // written without a lookup first unless its path turns out to be taken.
  const std::string parent = Mapper::parentOf(object.path);
  if (caches.freshFolders.contains(parent)) {
    if (auto id = insertRow(object.path, false, &object, false, std::nullopt, &caches, true)) {
      touched.add(std::move(*id));
      return;
    }
  }
  // One read gives all the listing needs of the stored row.
  struct Stored {
    std::int64_t rowid = 0;
    bool folder = false;
    bool unchanged = false;
    std::int64_t stamp = 0;
  };
  std::optional<Stored> stored;
  db_->each("SELECT rowid, folder, etag, size, mime, stamp FROM items WHERE path = ?", {text(object.path)},
            [&](const Row& row) {
              Stored found{row.integer(0), row.integer(1) == 1, false, row.integer(5)};
              found.unchanged = !row.isNull(2) && row.text(2) == object.etag && !row.isNull(3) &&
                                row.integer(3) == object.size &&
                                (!object.mimeType || (!row.isNull(4) && row.text(4) == *object.mimeType));
              stored = found;
            });
  // A row written since the listing began is newer than what the listing saw.
  if (stored && stored->stamp > startedAt) return;
  if (stored && stored->folder) return;

  if (!parent.empty() && !caches.ensuredFolders.contains(parent)) {
    ensureFolders(Mapper::ancestorsOf(object.path), false, touched, &caches);
  }
  if (!stored) {
    touched.add(insertRow(object.path, false, &object, false, std::nullopt, &caches));
    return;
  }
  std::optional<double> modified;
  if (object.modified) modified = platform::secondsSince1970(*object.modified);
  // Written even when unchanged: the new stamp marks the row as listed.
  db_->run(
      "UPDATE items SET etag = ?, size = ?, mime = coalesce(?, mime), modified = coalesce(?, modified), stamp = ? "
      "WHERE rowid = ?",
      {text(object.etag), integer(object.size), textOrNull(object.mimeType), modified ? real(*modified) : null(),
       integer(nextStamp()), integer(stored->rowid)});
  if (!stored->unchanged) {
    db_->each("SELECT id FROM items WHERE rowid = ?", {integer(stored->rowid)},
              [&](const Row& row) { touched.add(row.text(0)); });
  }
}

void DriveSyncState::dropUnlisted(std::int64_t startedAt, const std::vector<PendingRename>& renames,
                                  Touched& touched) {
  auto stale = db_->query("SELECT path FROM items WHERE folder = 0 AND stamp <= ?", {integer(startedAt)},
                          [](const Row& row) { return row.text(0); });
  // A rename in flight while the listing ran put its rows at its new place
  // before the Drive had them there; the listing may have read the folders
  // above before the move and the old place after it, and seen neither. The
  // rename reads its new place back when it ends.
  std::vector<PendingRename> seen = selectPendingRenames();
  seen.insert(seen.end(), renames.begin(), renames.end());
  for (const std::string& path : stale) {
    if (std::any_of(seen.begin(), seen.end(), [&](const PendingRename& rename) { return rename.covers(path); }))
      continue;
    merge(touched, dropFile(path, false));
  }
  // A path vacated after another listing began stays for it, in whichever
  // process it runs; listings of processes that have ended need nothing.
  std::int64_t needed = startedAt;
  struct Running {
    std::int64_t id;
    std::string owner;
    std::int64_t started;
  };
  auto running = db_->query("SELECT id, owner, started FROM listings", {}, [](const Row& row) {
    return Running{row.integer(0), row.text(1), row.integer(2)};
  });
  for (const Running& listing : running) {
    if (platform::isProcessRunning(listing.owner)) needed = std::min(needed, listing.started);
    else db_->run("DELETE FROM listings WHERE id = ?", {integer(listing.id)});
  }
  db_->run("DELETE FROM vacated WHERE stamp <= ?", {integer(needed)});
}

// --- Public operations

DriveSyncState::Touched DriveSyncState::replaceAllWith(const std::vector<DriveObject>& objects,
                                                       std::int64_t startedAt,
                                                       const std::vector<PendingRename>& renamesAtStart) {
  std::vector<PendingRename> renames = renamesAtStart;
  ListingCaches caches;
  return transaction([&] {
    Touched touched;
    writeListed(objects, startedAt, renames, caches, touched);
    dropUnlisted(startedAt, renames, touched);
    return touched;
  });
}

DriveSyncState::Replacement DriveSyncState::beginReplacement(bool reportsRows) {
  return Replacement(shared_from_this(), reportsRows);
}

DriveSyncState::Replacement::Replacement(std::shared_ptr<DriveSyncState> store, bool reportsRows)
    : store_(std::move(store)), reportsRows_(reportsRows) {
  // One transaction: a listing of another process that ended between reading
  // the stamp and registering would let go of paths vacated since the stamp,
  // and this listing could bring their old rows back.
  store_->transaction([&] {
    startedAt_ = store_->currentStamp();
    renames_ = store_->selectPendingRenames();
    listingId_ = store_->db_->query("INSERT INTO listings(owner, started) VALUES(?, ?) RETURNING id",
                                    {text(platform::currentProcessIdentity()), integer(startedAt_)},
                                    [](const Row& row) { return row.integer(0); })
                     .at(0);
  });
}

DriveSyncState::Replacement::Replacement(Replacement&& other) noexcept
    : store_(std::move(other.store_)),
      listingId_(std::exchange(other.listingId_, std::nullopt)),
      startedAt_(other.startedAt_),
      renames_(std::move(other.renames_)),
      caches_(std::move(other.caches_)),
      reportsRows_(other.reportsRows_) {}

DriveSyncState::Replacement::~Replacement() {
  if (!store_ || !listingId_) return;
  try {
    store_->transaction([&] { store_->db_->run("DELETE FROM listings WHERE id = ?", {integer(*listingId_)}); });
  } catch (...) {
    // Left behind, the row is dropped once this process has ended.
  }
}

DriveSyncState::Touched DriveSyncState::Replacement::add(const std::vector<DriveObject>& objects) {
  return store_->transaction(Durability::untilNextSync, [&] {
    Touched touched;
    touched.collecting = reportsRows_;
    store_->writeListed(objects, startedAt_, renames_, caches_, touched);
    return touched;
  });
}

DriveSyncState::Touched DriveSyncState::Replacement::finish() {
  Touched dropped = store_->transaction([&] {
    Touched touched;
    if (listingId_) store_->db_->run("DELETE FROM listings WHERE id = ?", {integer(*listingId_)});
    store_->dropUnlisted(startedAt_, renames_, touched);
    return touched;
  });
  listingId_.reset();
  return dropped;
}

}  // namespace VabeKit
