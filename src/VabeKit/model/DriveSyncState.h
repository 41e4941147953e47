#pragma once
// The persistent mirror of one Drive bucket on this Mac: one SQLite database
// holding the bucket's items, the ids waiting for the next change batch, the
// renames the server has not caught up with, the journal of copy-then-delete
// moves in flight, and a few settings.
//
// Every operation holds the store's lock for its whole run; every mutation of
// several rows is one BEGIN IMMEDIATE transaction, and every row write takes
// the next change stamp. The store owns its connection and closes it when the
// last reference goes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "VabeKit/model/DriveItem.h"
#include "VabeKit/model/DriveSyncStateError.h"
#include "VabeKit/model/DriveSyncStateSQL.h"
#include "platform/foundation/Date.h"

namespace VabeKit {

class DriveSyncState : public std::enable_shared_from_this<DriveSyncState> {
  struct Passkey {};

  // What a full replacement remembers from row to row and batch to batch. It
  // holds only while the replacement alone writes: a batch that finds the
  // stamp moved since the last one starts over.
  struct ListingCaches {
    struct FreshFolder {
      std::unordered_set<std::string> keys;  // the collision keys of its children
      std::uint64_t batch = 0;               // the last batch that wrote into it
    };
    // Folder paths known to stand as server folders.
    std::unordered_set<std::string> ensuredFolders;
    // Folders this replacement created, whose children are therefore all known.
    std::unordered_map<std::string, FreshFolder> freshFolders;
    std::uint64_t batch = 0;
    std::int64_t lastStamp = -1;

    // The children's keys of a folder this replacement created; null for any other.
    std::unordered_set<std::string>* freshKeysIn(const std::string& folder);
    void madeFolder(const std::string& folder);
    void endBatch();
    void forget();
  };

 public:
  using SQLValue = DriveSyncStateSQL::Value;
  using Row = DriveSyncStateSQL::Row;

  // The ids of the rows one mutation inserted, changed or deleted.
  struct Touched {
    std::unordered_set<std::string> ids;
    // Of `ids`, those whose first touch was the insertion of their row: no
    // row had the id before. One that has no row again at the end was made
    // and deleted within the same changes, so nobody was ever told of it.
    std::unordered_set<std::string> made{};
    // Off for a caller that never reads the ids (a listing nobody reports
    // on): a first listing would otherwise hold one per row of the bucket.
    bool collecting = true;
    void add(std::string id) {
      if (collecting) ids.insert(std::move(id));
    }
    // The id of a row just inserted.
    void addMade(std::string id) {
      if (collecting && ids.insert(id).second) made.insert(std::move(id));
    }
    // Adds what a later mutation touched: an id keeps the status its first touch gave it.
    void merge(const Touched& later) {
      if (!collecting) return;
      for (const auto& id : later.ids) {
        if (ids.insert(id).second && later.made.contains(id)) made.insert(id);
      }
    }
    bool operator==(const Touched& other) const { return ids == other.ids; }
  };

  // A local rename or move the server has not caught up with: the item's
  // server path `from` and local path `to`. Folder paths end with "/" and then
  // cover the whole subtree.
  struct PendingRename {
    std::string id;
    std::string from;
    std::string to;
    bool operator==(const PendingRename&) const = default;

    bool isSourceOf(std::string_view path) const;
    bool covers(std::string_view path) const;
    // A server path mapped to its local path through the first rename whose
    // source matches; unmatched paths stay as they are.
    static std::string local(std::string_view path, const std::vector<PendingRename>& renames);
    // The mirror of `local`: a local path mapped back to its server path.
    static std::string remote(std::string_view path, const std::vector<PendingRename>& renames);
  };

  // A multipart upload open on the store, and the process that opened it.
  struct KeptUpload {
    std::string id;
    std::string path;
    std::string owner;
    bool operator==(const KeptUpload&) const = default;
  };

  // The token journaled for a copy-then-delete move of one (source, destination) pair.
  struct JournaledMove {
    std::string token;
    bool operator==(const JournaledMove&) const = default;
  };
  // One copy a folder move journaled: its source, its destination and the token.
  struct JournaledCopy {
    std::string from;
    std::string to;
    std::string token;
    bool operator==(const JournaledCopy&) const = default;
  };

  // Opens or creates the database at `url`, creating its folder first (a
  // failure there is the file system's own error); no URL gives a private
  // in-memory database.
  static std::shared_ptr<DriveSyncState> make(const std::optional<std::filesystem::path>& url = std::nullopt);
  DriveSyncState(Passkey, const std::optional<std::filesystem::path>& url);
  ~DriveSyncState();
  DriveSyncState(const DriveSyncState&) = delete;
  DriveSyncState& operator=(const DriveSyncState&) = delete;

  // Settings and the change stamp.
  std::optional<std::string> meta(const std::string& key);
  void setMeta(const std::string& key, const std::optional<std::string>& value);
  std::int64_t stamp();
  void reset();

  // Item reads. The id "" and the path "" give the root.
  std::optional<DriveItem> itemWithId(const std::string& id);
  std::optional<DriveItem> itemWithPath(const std::string& path);
  std::vector<DriveItem> childrenOf(const std::string& folder, const std::optional<std::string>& after, std::int64_t limit);
  std::vector<DriveItem> allItemsAfter(const std::optional<std::string>& after, std::int64_t limit);
  std::vector<DriveItem> filesUnder(const std::string& prefix);
  std::optional<DriveItem> siblingNamed(const std::string& name, const std::string& folder,
                                        const std::optional<std::string>& excluding);
  bool hasChildren(const std::string& folder);

  // Row writes.
  Touched upsertFile(const DriveObject& object);
  Touched removeFile(const std::string& path, bool keepFolder);
  DriveItem addLocalFolder(const std::string& path);

  // Moves, subtrees and the full replacement from a listing.
  Touched moveFileFrom(const std::string& from, const DriveObject& to, bool keepFolder);
  Touched moveSubtreeFrom(const std::string& from, const std::string& to, bool keepFolder);
  Touched removeSubtree(const std::string& path, bool keepFolder);
  // Writes a full listing taken since the stamp `startedAt` and drops the
  // files it lacks. Rows written or vacated since that stamp are newer than
  // the listing and stay as they are. Listed paths are mapped through the
  // renames pending now and through `renamesAtStart`, those pending when the
  // listing began, so a rename that ended meanwhile does not bring the old path back.
  Touched replaceAllWith(const std::vector<DriveObject>& objects, std::int64_t startedAt,
                         const std::vector<PendingRename>& renamesAtStart = {});

  // The same replacement written batch by batch as a listing's pages arrive,
  // so the listing is never held whole: each `add` is one transaction that
  // writes a batch of listed objects, and `finish` (one more) drops the files
  // no batch listed. The rows, stamps and touched ids are those one
  // `replaceAllWith` of the whole listing gives; between batches other
  // operations may write, and their rows stay as they are.
  // It reads its start stamp and the renames pending then, and makes itself
  // known to every process on the database, in one transaction: from its
  // start on, none lets go of the vacated paths it may still meet. It stays
  // known until it finishes or is dropped.
  class Replacement {
   public:
    Replacement(Replacement&& other) noexcept;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    Replacement& operator=(Replacement&&) = delete;
    ~Replacement();

    Touched add(const std::vector<DriveObject>& objects);
    Touched finish();
    // The stamp the listing began at: rows written since are newer than it.
    std::int64_t startedAt() const { return startedAt_; }

   private:
    friend class DriveSyncState;
    Replacement(std::shared_ptr<DriveSyncState> store, bool reportsRows);

    std::shared_ptr<DriveSyncState> store_;
    std::optional<std::int64_t> listingId_;  // its row in `listings` until it finishes
    std::int64_t startedAt_ = 0;
    std::vector<PendingRename> renames_;
    ListingCaches caches_;
    bool reportsRows_;
  };
  // Begins a replacement for a listing that starts now, before it reads
  // anything from the Drive. `reportsRows`: whether add() gives the ids it
  // wrote (finish() always gives those it dropped).
  Replacement beginReplacement(bool reportsRows = true);

  // Pending ids.
  void markPending(const Touched& touched);
  Touched takePending();
  bool hasPending();

  // Renames.
  void beginRename(const PendingRename& rename);
  void endRename(const std::string& id, platform::Date at);
  std::vector<PendingRename> pendingRenames();
  std::optional<PendingRename> pendingRename(const std::string& id);
  std::vector<PendingRename> endedRenamesSince(platform::Date since);
  // Ends a rename whose server move is done and, in the same transaction,
  // removes the journal rows of the copies it made: until then a resumed move
  // knows those copies as its own.
  void finishRename(const PendingRename& rename, platform::Date at);
  // A rename whose end on the server this Mac has yet to read back from both
  // of its places. Noted before the rename ends and forgotten once both were
  // read, so a process killed in between leaves the reading to the next call.
  void beginReread(const PendingRename& rename);
  std::vector<PendingRename> rereads();
  void endReread(const PendingRename& rename);

  // The move journal.
  void journalMoveFrom(const std::string& from, const std::string& to, const std::string& token);
  std::optional<JournaledMove> journaledMoveFrom(const std::string& from, const std::string& to);
  void finishMoveFrom(const std::string& from, const std::string& to);
  // Whether a rename's server move has journaled a copy: the move began by
  // copying, and the objects may lie partly at each place.
  bool journalsCopiesOf(const PendingRename& rename);
  // Every copy a folder rename's server move journaled, from under its `from`
  // to under its `to`, ordered by source.
  std::vector<JournaledCopy> journaledCopiesOf(const PendingRename& rename);

  // Multipart uploads open on the store.
  void keepUpload(const KeptUpload& upload);
  void forgetUpload(const std::string& id);
  std::vector<KeptUpload> keptUploads();

  // Items being changed on the server, across every process on the database.
  // Claims `id` for `owner` (a process identity) unless another owner holds it
  // and `holderRuns` says that owner still runs; gives whether it did.
  bool claimItem(const std::string& id, const std::string& owner,
                 const std::function<bool(const std::string&)>& holderRuns);
  // Lets go of `owner`'s claim on `id`; another owner's claim stays.
  void releaseItem(const std::string& id, const std::string& owner);

 private:
  // Runs `body` as one write transaction under the lock. The body calls
  // internal operations only: the lock is not re-entrant.
  template <class Body>
  auto transaction(Body&& body) -> std::invoke_result_t<Body&> {
    return transaction(Durability::atCommit, std::forward<Body>(body));
  }
  // When a transaction's rows must be on disk. A listing's batches can wait
  // for the next transaction that syncs (its end, or any other write): a
  // power cut before that only loses rows the next listing writes again, and
  // a process that dies keeps every batch it committed.
  enum class Durability { atCommit, untilNextSync };
  template <class Body>
  auto transaction(Durability durability, Body&& body) -> std::invoke_result_t<Body&> {
    std::lock_guard guard(lock_);
    begin(durability);
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
        body();
        commit();
      } else {
        auto result = body();
        commit();
        return result;
      }
    } catch (...) {
      rollback();
      throw;
    }
  }
  // begin() opens the transaction; commit() first writes the stamp the
  // transaction advanced in memory; rollback() forgets it.
  void begin(Durability durability);
  void commit();
  void rollback() noexcept;
  void restoreSync() noexcept;

  // Within a transaction the stamp advances in memory and is written once, at its commit.
  std::int64_t currentStamp();
  std::int64_t nextStamp();
  std::int64_t storedStamp();

  // Internal operations: the caller holds the lock and, for writes, a transaction.
  std::vector<DriveItem> queryItems(std::string_view whereTail, std::initializer_list<SQLValue> params);
  std::optional<DriveItem> queryItem(std::string_view whereTail, std::initializer_list<SQLValue> params);
  std::optional<DriveItem> rowAt(std::string_view path);
  std::int64_t countChildren(std::string_view folder);
  Touched putFile(const DriveObject& object, const std::optional<std::string>& keepingId);
  Touched dropFile(const std::string& path, bool keepFolder);
  Touched ensureFolders(const std::vector<std::string>& folders, bool local);
  // `caches`, when given, are a replacement's: folders it knows to stand are
  // not looked up, and the folders it creates are remembered.
  void ensureFolders(const std::vector<std::string>& folders, bool local, Touched& touched, ListingCaches* caches);
  std::string insertRow(const std::string& path, bool folder, const DriveObject* object, bool local,
                        const std::optional<std::string>& keepingId, ListingCaches* caches = nullptr);
  // With `onlyIfPathFree`, nothing happens where the path or the identifier is
  // taken, and the result is empty.
  std::optional<std::string> insertRow(const std::string& path, bool folder, const DriveObject* object, bool local,
                                       const std::optional<std::string>& keepingId, ListingCaches* caches,
                                       bool onlyIfPathFree);
  std::string freeName(const std::string& name, std::string_view folder, const std::optional<std::string>& excluding);
  std::string freeIdentifier(const std::string& base);
  // The two steps of a full replacement; the caller holds a transaction.
  // `renames` gains the renames pending now.
  void writeListed(const std::vector<DriveObject>& objects, std::int64_t startedAt,
                   std::vector<PendingRename>& renames, ListingCaches& caches, Touched& touched);
  void putListed(const DriveObject& object, std::int64_t startedAt, ListingCaches& caches, Touched& touched);
  // `renames`: those seen while the listing ran; their new places keep their rows.
  void dropUnlisted(std::int64_t startedAt, const std::vector<PendingRename>& renames, Touched& touched);
  Touched prune(const std::vector<std::string>& foldersDeepestFirst, bool keepFolder);
  void deleteRow(const DriveItem& row, Touched& touched);
  // Remembers that `path` lost its row at `stamp`.
  void vacate(std::string_view path, std::int64_t stamp);
  std::vector<PendingRename> selectPendingRenames();
  void endRenameLocked(const std::string& id, platform::Date at);

  static void merge(Touched& into, Touched&& more);
  static std::vector<std::string> ancestorsDeepestFirst(std::string_view path);
  // Whether a path may become a row at all, and the error for one that may not.
  static bool isStorable(std::string_view path);
  static void requireStorable(std::string_view path);
  // Whether a listed object's key may become a file row: shown, not a folder marker, storable.
  static bool isListedFile(std::string_view path);
  // Refuses a subtree operation on anything but a non-empty folder path.
  static void requireFolderPath(std::string_view path);

  std::mutex lock_;
  std::unique_ptr<DriveSyncStateSQL::Connection> db_;
  bool inTransaction_ = false;
  bool relaxedSync_ = false;  // the connection syncs only at checkpoints until commit or rollback
  std::optional<std::int64_t> stampInFlight_;  // advanced by the open transaction, not yet written
};

}  // namespace VabeKit
