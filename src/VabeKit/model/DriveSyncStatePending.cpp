// Pending ids, renames the server has not caught up with, the journal of
// copy-then-delete moves, the multipart uploads open on the store, and the
// items a process is changing on the server.
#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveSyncState.h"
#include "VabeKit/model/DriveText.h"

namespace VabeKit {

using namespace DriveSyncStateSQL;

namespace {

// Reads columns by position, so each query that uses this has to select id, from_path, to_path in
// that order.
DriveSyncState::PendingRename renameFromRow(const Row& row) { return {row.text(0), row.text(1), row.text(2)}; }

// A side ending with "/" matches its subtree by prefix, any other side one path.
bool matches(std::string_view side, std::string_view path) {
  if (DriveItemMapper::isFolderPath(side)) return DriveText::hasEquivalentPrefix(path, side);
  return DriveText::equivalent(path, side);
}

// Expects a path that matches(side, path) has accepted. For a file side the path itself is ignored
// and the other side is returned whole; for a folder side the path is carried over from one folder
// to the other.
std::string mapped(std::string_view path, std::string_view side, std::string_view other) {
  if (DriveItemMapper::isFolderPath(side)) return DriveItemMapper::rebase(path, side, other);
  return std::string(other);
}

}  // namespace

// --- Pending ids

void DriveSyncState::markPending(const Touched& touched) {
  // One transaction: a failure leaves none of the ids half-queued, and a large
  // batch costs one commit.
  transaction([&] {
    for (const std::string& id : touched.ids) {
      if (id.empty()) continue;  // the root is never pending
      // An id that is already queued is left as it is, so marking the same item twice is harmless.
      db_->run("INSERT OR IGNORE INTO pending(id) VALUES(?)", {text(id)});
    }
  });
}

// Reading and clearing share one transaction, so an id queued by another writer cannot fall
// between the two and be deleted unread. Once this commits the queue no longer holds the ids: a
// caller that fails to handle them has to hand them back through markPending.
DriveSyncState::Touched DriveSyncState::takePending() {
  return transaction([&] {
    Touched taken;
    db_->each("SELECT id FROM pending", {}, [&](const Row& row) { taken.ids.insert(row.text(0)); });
    db_->run("DELETE FROM pending", {});
    return taken;
  });
}

bool DriveSyncState::hasPending() {
  std::lock_guard guard(lock_);
  return db_->exists("SELECT 1 FROM pending LIMIT 1", {});
}

// --- Renames

void DriveSyncState::beginRename(const PendingRename& rename) {
  std::lock_guard guard(lock_);
  // A second rename of the same id replaces the paths of the first, and resetting ended to NULL
  // makes a finished rename pending again.
  db_->run(
      "INSERT INTO renames(id, from_path, to_path, ended) VALUES(?, ?, ?, NULL)\n"
      "ON CONFLICT(id) DO UPDATE SET from_path = excluded.from_path, to_path = excluded.to_path,\n"
      "  ended = NULL",
      {text(rename.id), text(rename.from), text(rename.to)});
}

// The row stays with its end time instead of being deleted, so endedRenamesSince can still report
// it.
void DriveSyncState::endRename(const std::string& id, platform::Date at) {
  std::lock_guard guard(lock_);
  endRenameLocked(id, at);
}

// Ending the rename and clearing its journal commit together, so a failure cannot leave the rename
// ended with its moves still journaled, or the reverse.
void DriveSyncState::finishRename(const PendingRename& rename, platform::Date at) {
  transaction([&] {
    endRenameLocked(rename.id, at);
    // For a folder both ends of a move must lie under the rename: with "a/" to "b/", the entry
    // "a/x" to "b/x" goes, while "a/x" to "c/x" stays. Comparing with substr rather than LIKE
    // keeps "%" and "_" in a path from acting as wildcards.
    if (DriveItemMapper::isFolderPath(rename.to)) {
      db_->run(
          "DELETE FROM moves WHERE substr(from_path, 1, length(?1)) = ?1 AND substr(to_path, 1, length(?2)) = ?2",
          {text(rename.from), text(rename.to)});
    } else {
      db_->run("DELETE FROM moves WHERE from_path = ? AND to_path = ?", {text(rename.from), text(rename.to)});
    }
  });
}

// Takes no lock itself: callers hold lock_ or run it in a transaction. Pending renames survive the
// cleanup because their NULL ended compares as neither smaller nor larger. With an end time of
// 10000 seconds, rows that ended before 6400 are removed.
void DriveSyncState::endRenameLocked(const std::string& id, platform::Date at) {
  double seconds = platform::secondsSince1970(at);
  db_->run("UPDATE renames SET ended = ? WHERE id = ?", {real(seconds), text(id)});
  // Renames that ended over an hour ago no longer explain anything the feed can still show.
  db_->run("DELETE FROM renames WHERE ended < ?", {real(seconds - 3600.0)});
}

void DriveSyncState::beginReread(const PendingRename& rename) {
  std::lock_guard guard(lock_);
  db_->run("INSERT OR IGNORE INTO rereads(id, from_path, to_path) VALUES(?, ?, ?)",
           {text(rename.id), text(rename.from), text(rename.to)});
}

std::vector<DriveSyncState::PendingRename> DriveSyncState::rereads() {
  std::lock_guard guard(lock_);
  return db_->query("SELECT id, from_path, to_path FROM rereads ORDER BY id, from_path, to_path", {}, renameFromRow);
}

// All three values have to match, so ending one reread leaves another of the same id with
// different paths in place.
void DriveSyncState::endReread(const PendingRename& rename) {
  std::lock_guard guard(lock_);
  db_->run("DELETE FROM rereads WHERE id = ? AND from_path = ? AND to_path = ?",
           {text(rename.id), text(rename.from), text(rename.to)});
}

// Takes no lock, for use inside a transaction such as the listing replacement's; pendingRenames is
// the locking form. The order by id matters, as local and remote use the first rename that
// matches.
std::vector<DriveSyncState::PendingRename> DriveSyncState::selectPendingRenames() {
  return db_->query("SELECT id, from_path, to_path FROM renames WHERE ended IS NULL ORDER BY id", {}, renameFromRow);
}

std::vector<DriveSyncState::PendingRename> DriveSyncState::pendingRenames() {
  std::lock_guard guard(lock_);
  return selectPendingRenames();
}

std::optional<DriveSyncState::PendingRename> DriveSyncState::pendingRename(const std::string& id) {
  std::vector<PendingRename> renames = pendingRenames();
  for (auto& rename : renames)
    if (rename.id == id) return std::move(rename);
  return std::nullopt;
}

// Pending renames drop out because their ended is NULL. endRenameLocked prunes rows over an hour
// older than the latest end, so an earlier since may not get the full history.
std::vector<DriveSyncState::PendingRename> DriveSyncState::endedRenamesSince(platform::Date since) {
  std::lock_guard guard(lock_);
  return db_->query("SELECT id, from_path, to_path FROM renames WHERE ended >= ? ORDER BY id",
                    {real(platform::secondsSince1970(since))}, renameFromRow);
}

bool DriveSyncState::PendingRename::isSourceOf(std::string_view path) const { return matches(from, path); }

// Tests the new place, where isSourceOf tests the old one. dropUnlisted relies on this to keep
// rows a listing may have missed during a rename.
bool DriveSyncState::PendingRename::covers(std::string_view path) const { return matches(to, path); }

// The first match wins and the result is not mapped again: with "a.txt" to "b.txt" and "b.txt" to
// "c.txt", the path "a.txt" gives "b.txt". List order therefore decides between overlapping
// renames. A path no rename matches comes back unchanged.
std::string DriveSyncState::PendingRename::local(std::string_view path, const std::vector<PendingRename>& renames) {
  for (const auto& rename : renames)
    if (matches(rename.from, path)) return mapped(path, rename.from, rename.to);
  return std::string(path);
}

// The reverse of local, with the same first-match rule: for those two renames "c.txt" gives
// "b.txt", not "a.txt".
std::string DriveSyncState::PendingRename::remote(std::string_view path, const std::vector<PendingRename>& renames) {
  for (const auto& rename : renames)
    if (matches(rename.to, path)) return mapped(path, rename.to, rename.from);
  return std::string(path);
}

// --- The move journal

void DriveSyncState::journalMoveFrom(const std::string& from, const std::string& to, const std::string& token) {
  std::lock_guard guard(lock_);
  // A pair of paths holds one token; journaling the same move again replaces it.
  db_->run(
      "INSERT INTO moves(from_path, to_path, token) VALUES(?, ?, ?)\n"
      "ON CONFLICT(from_path, to_path) DO UPDATE SET token = excluded.token",
      {text(from), text(to), text(token)});
}

std::optional<DriveSyncState::JournaledMove> DriveSyncState::journaledMoveFrom(const std::string& from,
                                                                                const std::string& to) {
  std::lock_guard guard(lock_);
  auto tokens = db_->query("SELECT token FROM moves WHERE from_path = ? AND to_path = ?", {text(from), text(to)},
                           [](const Row& row) { return JournaledMove{row.text(0)}; });
  // No entry gives nullopt, which keeps an unjournaled move distinct from one journaled with an
  // empty token.
  if (tokens.empty()) return std::nullopt;
  return tokens.front();
}

void DriveSyncState::finishMoveFrom(const std::string& from, const std::string& to) {
  std::lock_guard guard(lock_);
  db_->run("DELETE FROM moves WHERE from_path = ? AND to_path = ?", {text(from), text(to)});
}

// Selects by the same conditions finishRename deletes by, so the two have to change together.
bool DriveSyncState::journalsCopiesOf(const PendingRename& rename) {
  std::lock_guard guard(lock_);
  const auto found = [](const Row&) { return true; };
  if (DriveItemMapper::isFolderPath(rename.to))
    return !db_->query("SELECT 1 FROM moves WHERE substr(from_path, 1, length(?1)) = ?1 AND "
                       "substr(to_path, 1, length(?2)) = ?2 LIMIT 1",
                       {text(rename.from), text(rename.to)}, found)
                .empty();
  return !db_->query("SELECT 1 FROM moves WHERE from_path = ? AND to_path = ? LIMIT 1",
                     {text(rename.from), text(rename.to)}, found)
              .empty();
}

std::vector<DriveSyncState::JournaledCopy> DriveSyncState::journaledCopiesOf(const PendingRename& rename) {
  std::lock_guard guard(lock_);
  return db_->query(
      "SELECT from_path, to_path, token FROM moves WHERE substr(from_path, 1, length(?1)) = ?1 AND "
      "substr(to_path, 1, length(?2)) = ?2 ORDER BY from_path, to_path",
      {text(rename.from), text(rename.to)},
      [](const Row& row) { return JournaledCopy{row.text(0), row.text(1), row.text(2)}; });
}

// --- Open multipart uploads

void DriveSyncState::keepUpload(const KeptUpload& upload) {
  std::lock_guard guard(lock_);
  // Keeping an id again overwrites its path and owner.
  db_->run("INSERT OR REPLACE INTO uploads(id, path, owner) VALUES(?, ?, ?)",
           {text(upload.id), text(upload.path), text(upload.owner)});
}

void DriveSyncState::forgetUpload(const std::string& id) {
  std::lock_guard guard(lock_);
  db_->run("DELETE FROM uploads WHERE id = ?", {text(id)});
}

// Returns the uploads of every owner; telling them apart is left to the caller.
std::vector<DriveSyncState::KeptUpload> DriveSyncState::keptUploads() {
  std::lock_guard guard(lock_);
  return db_->query("SELECT id, path, owner FROM uploads ORDER BY id", {}, [](const Row& row) {
    return KeptUpload{row.text(0), row.text(1), row.text(2)};
  });
}

// --- Items being changed

bool DriveSyncState::claimItem(const std::string& id, const std::string& owner,
                               const std::function<bool(const std::string&)>& holderRuns) {
  // The check and the write share a transaction, so two processes cannot both find the item free
  // and claim it.
  return transaction([&] {
    auto holders = db_->query("SELECT owner FROM claims WHERE id = ?", {text(id)},
                              [](const Row& row) { return row.text(0); });
    // Refused just when a different owner holds the item and still runs. If "p1" holds it and "p2"
    // asks, the claim passes to "p2" once holderRuns("p1") is false. An owner claiming again
    // succeeds without that call.
    if (!holders.empty() && holders.front() != owner && holderRuns(holders.front())) return false;
    db_->run("INSERT OR REPLACE INTO claims(id, owner) VALUES(?, ?)", {text(id), text(owner)});
    return true;
  });
}

void DriveSyncState::releaseItem(const std::string& id, const std::string& owner) {
  std::lock_guard guard(lock_);
  // Matching the owner too means a late release by a former holder cannot remove the claim of
  // whoever took over.
  db_->run("DELETE FROM claims WHERE id = ? AND owner = ?", {text(id), text(owner)});
}

}  // namespace VabeKit
