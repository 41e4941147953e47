#pragma once
// The sync engine of one Drive bucket: keeps the state store in step with the
// object store. It primes and relists the store, answers folder and
// working-set pages from it, turns change-feed pages into change batches, and
// looks up and downloads single items.
//
// Operations that may talk to the server block and take the calling task's
// stop token last; cancelling it stops the request in flight. The engine takes
// no lock of its own: the store serializes each store call, and two gates join
// concurrent listings and concurrent rename dispatches. Engines are shared:
// a listing in flight keeps its engine alive until it ends.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "VabeKit/Data.h"
#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/model/DriveItem.h"
#include "VabeKit/sync/DriveItemClaims.h"
#include "VabeKit/sync/DriveItemTurns.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/sync/DriveSyncAnchor.h"
#include "VabeKit/sync/DriveSyncError.h"
#include "VabeKit/sync/DriveSyncGates.h"
#include "VabeKit/model/DriveSyncState.h"
#include "VabeKit/sync/FacadeCapabilities.h"
#include "platform/foundation/Date.h"

namespace VabeKit {

// The answer to a change request.
struct DriveChangeBatch {
  std::vector<DriveItem> updated;    // items to report as new or changed
  std::vector<std::string> deleted;  // identifiers to report as deleted
  Data anchor;                       // the anchor to report as the new one
  bool moreComing = false;           // the feed holds more changes after this batch

  bool operator==(const DriveChangeBatch&) const = default;
};

class DriveSync : public std::enable_shared_from_this<DriveSync> {
  struct Passkey {};

 public:
  using Clock = std::function<platform::Date()>;
  using Touched = DriveSyncState::Touched;

  // The answer of a content write or an adoption: the item as stored, and
  // whether the system must download its contents again.
  struct Modified {
    DriveItem item;
    bool fetchContent = false;
    // The copy that took the local bytes when the Drive already held a newer version.
    std::optional<DriveItem> conflictCopy{};
    bool operator==(const Modified&) const = default;
  };

  // One page of a folder or of the working set; `next` is the cursor of the
  // following page, present only when this one came back full.
  struct Page {
    std::vector<DriveItem> items;
    std::optional<std::string> next;
    bool operator==(const Page&) const = default;
  };

  // A downloaded file, now the caller's, and the item's refreshed row.
  struct Fetched {
    std::filesystem::path url;
    DriveItem item;
  };

  // Touches no file, database or network, and cannot fail.
  static std::shared_ptr<DriveSync> make(DriveS3Client client, std::shared_ptr<DriveSyncState> state,
                                         std::filesystem::path scratch, std::int64_t folderMoveLimit, Clock now);
  DriveSync(Passkey, DriveS3Client client, std::shared_ptr<DriveSyncState> state, std::filesystem::path scratch,
            std::int64_t folderMoveLimit, Clock now);
  DriveSync(const DriveSync&) = delete;
  DriveSync& operator=(const DriveSync&) = delete;

  const DriveS3Client& client() const noexcept { return client_; }
  const std::shared_ptr<DriveSyncState>& state() const noexcept { return state_; }
  const std::filesystem::path& scratch() const noexcept { return scratch_; }
  std::int64_t folderMoveLimit() const noexcept { return folderMoveLimit_; }
  FacadeCapabilities& capabilities() noexcept { return capabilities_; }
  // What one listing gives its callers: the ids it touched, when it kept them.
  struct Listing {
    Touched touched;
    bool keptIds = false;
  };
  const SingleFlight<Listing>& primeGate() const noexcept { return primeGate_; }

  // The keys a listing or a feed page left out because they name no path an
  // item can have (DriveItemMapper::unreachableReason): no row is stored for them.
  struct LeftOutKeys {
    std::uint64_t report = 0;  // which report of this engine it is: 1, 2, ...; 0 before any
    bool fromFeed = false;     // a page of the change feed left them out, not a listing
    std::size_t count = 0;
    std::map<std::string, std::size_t> reasons{};  // each reason, with its number of keys
    std::string example{};                         // the first key left out, as the store names it

    void add(const std::string& key, std::string reason);
  };
  // What the last completed listing left out, or the last applied feed page
  // when one left out keys since.
  LeftOutKeys lastLeftOut() const;
  KeyedSingleFlight& renameGate() noexcept { return renameGate_; }

  // --- The sync anchor ---------------------------------------------------------
  // Store failures pass unchanged.

  // The stored anchor's bytes, once the store was listed; else absent.
  std::optional<Data> currentAnchor();
  // The anchor kept in the meta keys; absent when any of them is missing or unreadable.
  std::optional<DriveSyncAnchor> storedAnchor();
  void store(const DriveSyncAnchor& anchor);

  // --- Priming and pages -------------------------------------------------------

  // Lists the whole bucket into the store, joining a listing in flight. The
  // listing runs on its own: cancelling `stop` neither stops it nor ends the wait.
  Touched prime(std::stop_token stop);
  // The same for callers that drop the touched ids: a listing started here
  // keeps none, so a bucket of any size is listed in flat memory. `prime`
  // finding such a listing in flight waits for it and lists again.
  void primeQuietly(std::stop_token stop);
  // Primes unless the store was listed before.
  void ensurePrimed(std::stop_token stop);
  // One page of a folder's children by name, after the name `after`.
  Page childrenOf(const std::string& id, const std::optional<std::string>& after, std::int64_t limit,
                  std::stop_token stop);
  // One page of every stored item by path, after the path `after`. The first
  // page (no cursor) lists the bucket again first.
  Page workingSetAfter(const std::optional<std::string>& after, std::int64_t limit, std::stop_token stop);

  // --- Change batches ----------------------------------------------------------

  // The changes since the anchor the system holds: the pending ids plus one
  // feed page, or a full listing when the anchor is in list mode or the feed
  // is unavailable.
  DriveChangeBatch changesFrom(const Data& anchor, std::stop_token stop);

  // --- Lookups and downloads ---------------------------------------------------

  // The stored item; `noSuchItem` when there is none. Never touches the network.
  DriveItem item(const std::string& id);
  // Downloads a file into the scratch folder and refreshes its row. An answer
  // of the stored version whose bytes are not as many as the stored size fails
  // (`failed`, the Drive's answer ended early or did not match the item) and
  // leaves the row and the scratch folder as they were.
  Fetched fetch(const std::string& id, std::stop_token stop);

  // --- Building blocks ---------------------------------------------------------
  // Failures pass unconverted; the public operations convert them.

  // The full listing as the gate runs it; every failure converted.
  Touched listIntoStore(std::stop_token stop);
  // The same, keeping the touched ids only when asked to.
  Listing listIntoStoreKeeping(bool keepIds, std::stop_token stop);
  // The feed position a new anchor starts from; absent when there is no feed.
  std::optional<std::int64_t> feedHead(std::stop_token stop);
  // Every shown object of the bucket: the top level first, then folder by folder.
  std::vector<DriveObject> listTree(std::stop_token stop);
  // The same objects handed over a page at a time, as they arrive.
  // Keys that name no reachable path are left out, and counted into `leftOut` when given.
  void listTreeInto(const std::function<void(std::vector<DriveObject>&)>& onPage, std::stop_token stop,
                    LeftOutKeys* leftOut = nullptr);
  // The listing a change request runs. One that joins a listing keeping no
  // ids cannot say what changed; that listing stored a new anchor, so the
  // system's is expired, as if the request had come just after it.
  Touched relistForChanges(std::stop_token stop);
  // Writes one feed page into the store, adding what it changed to `touched`.
  // The keys it names that no row can stand for are reported as left out.
  void apply(const std::vector<DriveChange>& changes, Touched& touched, std::stop_token stop);
  // What the server holds at a path; absent when it holds nothing there.
  std::optional<DriveObject> current(const std::string& path, std::stop_token stop);
  // Stores what the server holds at a path, marks what changed pending and
  // gives the stored item (absent for nothing, a folder marker or a hidden path).
  std::optional<DriveItem> learn(const std::string& path, std::stop_token stop);
  // Reads a file path, or everything under a folder prefix, back from the
  // server into the store; gives the ids that changed (not marked pending).
  Touched reconcile(const std::string& path, std::stop_token stop);
  // The same, where `keepFolder` false lets the server folders a removal
  // empties go, as the feed's deletions do.
  Touched reconcile(const std::string& path, bool keepFolder, std::stop_token stop);
  // Stores what occupies a path on the server and gives its item.
  std::optional<DriveItem> learnTaken(const std::string& path, std::stop_token stop);

  // How a change page is rewritten before it is applied: a path the feed could
  // only write with U+FFFD in it is read back from the server, never taken for
  // a key; then changes are steered around renames in flight (`pending`) and
  // renames ended within the last hour (`ended`).
  static std::vector<DriveChange> rewrite(const DriveChange& change,
                                          const std::vector<DriveSyncState::PendingRename>& pending,
                                          const std::vector<DriveSyncState::PendingRename>& ended);

  // --- Writes: create, modify, rename, move, delete ----------------------------
  // The public operations convert every failure with DriveSyncError::from; the
  // building blocks pass failures on for their callers to convert.

  // An item the system asks to create.
  struct NewItem {
    std::string parentId;   // "" for the root
    std::string name;       // as the system gives it, not yet normalized
    bool isFolder = false;
    std::optional<std::string> mimeType{};
    bool isPackage = false;  // a folder on disk shown as one file: stays on this Mac
    bool operator==(const NewItem&) const = default;
  };

  // What changed about an item; an absent field did not change.
  struct Change {
    std::optional<std::string> name{};
    std::optional<std::string> parentId{};  // "" for the root
    std::optional<std::filesystem::path> contents{};
    std::optional<std::string> mimeType{};
    // The item's metadata version the request was made on, when the system gave
    // one: a new name or place for an item another request has moved since then
    // is not given, and the item is answered as it stands.
    std::optional<Data> baseMetadataVersion{};
    bool operator==(const Change&) const = default;
  };

  // Bytes sent so far.
  using UploadProgress = std::function<void(std::int64_t)>;
  // Done and in all: bytes of an upload, or objects of a folder moved by copying.
  using ModifyProgress = std::function<void(std::int64_t, std::int64_t)>;
  // Whether a local file already holds an item's stored contents.
  using SameBytes = std::function<bool(const std::filesystem::path&, const DriveItem&)>;

  // A folder becomes a local-only row; a file is uploaded where nothing is stored yet.
  DriveItem create(const NewItem& item, const std::optional<std::filesystem::path>& contents,
                   const UploadProgress& progress, std::stop_token stop);
  // Takes over an item the server already holds; local bytes that differ go up as a conflict copy.
  Modified adopt(const DriveItem& item, const std::optional<std::filesystem::path>& contents,
                 const std::optional<std::string>& mimeType, const SameBytes& sameBytes, std::stop_token stop);
  Modified adopt(const DriveItem& item, const std::optional<std::filesystem::path>& contents,
                 const std::optional<std::string>& mimeType, std::stop_token stop);
  // The stored item a create request would make, when there is one. Never touches the network.
  std::optional<DriveItem> reimported(const NewItem& item);
  // Renames or moves the item, then writes new contents over the base version.
  Modified modify(const std::string& id, const std::optional<std::string>& base, const Change& change,
                  const ModifyProgress& progress, std::stop_token stop);
  // Deletes a file at its base version, or a folder with what lies beneath it.
  void deleteItem(const std::string& id, const std::optional<std::string>& base, bool recursive,
                  std::stop_token stop);
  // Empties the state store.
  void reset();

  // Building blocks of the writes.
  // After an upload into a folder that moved meanwhile: the file's row where the Drive holds it.
  DriveItem placeAfterFolderMove(const std::string& uploaded, const NewItem& request, std::stop_token stop);
  DriveItem uploadConflictCopyOf(const DriveItem& item, const std::filesystem::path& contents,
                            const std::string& mimeType, std::stop_token stop);
  Modified write(const DriveItem& item, const std::filesystem::path& contents, const std::optional<std::string>& base,
                 const std::optional<std::string>& mimeType, const ModifyProgress& progress, std::stop_token stop);
  // The longest file path under `folder` once the folder lies at `movedTo`; 0 without file rows.
  // Whether the item left the place a metadata version was given at: another name, or another parent folder.
  bool movedSince(const DriveItem& item, const Data& metadataVersion);
  std::int64_t longestPathUnder(const std::string& folder, const std::string& movedTo);
  // Moves the rows first, then waits for the server side. Once `stop` is
  // requested the server side ends at its next step, unless another caller
  // still waits for it; the journal finishes it later.
  void rename(const DriveItem& item, const std::string& to, const ModifyProgress& progress, std::stop_token stop);
  // One server dispatch per item at a time, through the rename gate.
  void dispatch(const DriveSyncState::PendingRename& rename, bool isFolder, const ModifyProgress& progress,
                std::stop_token stop);
  void dispatchOnce(const DriveSyncState::PendingRename& rename, bool isFolder, const ModifyProgress& progress,
                    std::stop_token stop);
  // Settles the pending renames whose target lies around `path`, one after
  // another, each once the request that made it has ended (settleByDrive).
  void settleAround(const std::string& path, std::stop_token stop);
  // A pending rename whose request ended without carrying it out (a failure,
  // a killed process) is settled by what the Drive holds: a move begun by
  // copying is carried out, one that reached the Drive is finished, and one
  // that did not is undone. The caller holds the item's claim.
  void settleByDrive(const DriveSyncState::PendingRename& rename, std::stop_token stop);
  // Server moves; each gives the source paths left behind because they changed while moving.
  std::vector<std::string> moveFolderOnDriveFrom(const std::string& from, const std::string& to,
                                                 const ModifyProgress& progress, std::stop_token stop);
  std::vector<std::string> moveFileOnDriveFrom(const std::string& from, const std::string& to, std::stop_token stop);
  bool facadeMoveFrom(const std::string& from, const std::string& to, std::stop_token stop);
  // Whether the server holds an object at a file path, or any under a folder path.
  bool isOccupied(const std::string& path, std::stop_token stop);
  void requireConditionalDeletes(std::stop_token stop);
  bool copyThenDeleteFrom(const std::string& from, const std::string& to, bool finish, std::stop_token stop);
  std::vector<std::string> copyFolderFrom(const std::string& from, const std::string& to,
                                          const ModifyProgress& progress, std::stop_token stop);
  // One source of a folder move copied to `destination`, or, where someone
  // else's object holds that name (`taken`), to the first free conflicted-copy
  // name beside it. Before the move has `begun` (nothing of it copied) a taken
  // name refuses the move. Gives whether the source stayed behind.
  bool copyIntoMovedFolder(const std::string& source, const std::string& destination,
                           std::unordered_set<std::string>& taken, bool& begun, std::stop_token stop);
  // --- Writes cut short on their way ----------------------------------------------
  // A write cut short once its request had reached the Drive (a cancellation that
  // came while the answer was on its way) may have been carried out all the same.
  // The engine then looks at what the Drive holds, with a token of its own (the
  // request's is stopped), for this long at most; what it finds it records, and
  // the request fails as cancelled, marked `doneOnDrive` when the Drive holds it,
  // `mayBeDoneOnDrive` when the look could not tell.
  static constexpr std::chrono::seconds lookAfterCutShort{5};
  // Whether such a look runs now: its request answers once it ends.
  bool isLooking() const noexcept { return looking_.load() > 0; }
  // --- End of writes -------------------------------------------------------------

  // --- What a crash left behind ------------------------------------------------------
  // Once per engine, at the first listing, change request or write: aborts the
  // multipart uploads that processes no longer running left open on the store,
  // and removes the work folders of uploads and downloads no process uses.
  // Never fails; what cannot be cleared now is tried again by the next engine.
  void recoverOnce(std::stop_token stop);
  // At the start of every call: settles the pending renames whose request no
  // longer runs, here or in another process, by what the Drive holds, so the
  // call answers what the Drive holds. Never fails; a rename that cannot be
  // settled now stays pending for the next call.
  void settleLeftRenames(std::stop_token stop);

 private:
  // A new random UUID in upper-case text, for epochs and scratch file names.

  DriveS3Client client_;
  std::shared_ptr<DriveSyncState> state_;
  std::filesystem::path scratch_;
  Clock now_;
  std::int64_t folderMoveLimit_;
  SingleFlight<Listing> primeGate_;
  mutable std::mutex leftOutLock_;  // guards leftOut_
  LeftOutKeys leftOut_;
  KeyedSingleFlight renameGate_;
  FacadeCapabilities capabilities_;
  // Makes `leftOut` the last report, numbered after the one before.
  void report(LeftOutKeys leftOut, bool fromFeed);
  // --- Writes: create, modify, rename, move, delete ----------------------------
  // Whether the journal still holds `rename` as it was read.
  bool stillPending(const DriveSyncState::PendingRename& rename);
  // The server move of a rename, and what follows its outcome.
  void carryOut(const DriveSyncState::PendingRename& rename, bool isFolder, const ModifyProgress& progress,
                std::stop_token stop);
  // Ends a rename whose move the Drive holds, and reads both places back.
  void finishMoved(const DriveSyncState::PendingRename& rename, bool isFolder,
                   const std::vector<std::string>& leftBehind, std::stop_token stop);
  // Puts the rows back (or drops them, when the item is `gone`), ends the rename and reads the places back.
  void undo(const DriveSyncState::PendingRename& rename, bool isFolder, bool gone, std::stop_token stop);
  // Reads both places of a rename that ended on the server back from it, then forgets the reread.
  void readBack(const DriveSyncState::PendingRename& rename, std::stop_token stop);
  // One place of a rename read back from the Drive after its end.
  Touched readPlace(const std::string& path, std::stop_token stop);
  // Whether a folder rename's old place on the Drive still holds a file whose row lies at its new place.
  bool holdsMovedFiles(const DriveSyncState::PendingRename& rename, std::stop_token stop);
  // Whether the store still notes `rename`'s places as to be read back.
  bool stillRereading(const DriveSyncState::PendingRename& rename);
  void deleteFolder(const DriveItem& folder, bool recursive, std::stop_token stop);
  void deleteFile(const DriveItem& file, const std::optional<std::string>& base, std::stop_token stop);
  // Removes the rows of a deleted item (the item's own id is not queued); a
  // failure says whether the Drive had deleted it already (`doneOnDrive`).
  void recordDeleted(const DriveItem& item, bool doneOnDrive);
  // Whether deletes may carry If-Match; probes once per engine.
  bool honoursConditionalDeletes(std::stop_token stop);
  // Whether writes' conditions hold on their own; probes once per engine.
  bool honoursConditionalWrites(std::stop_token stop);
  // Stores a file under a write condition. Where the store ignores
  // conditions, a HEAD just before the upload checks it instead. Gives the
  // etag and the size of what the Drive now holds, which a row records: the
  // file itself may have changed since its last byte was read. Cut short once
  // its bytes had gone, it gives them all the same when the Drive holds them:
  // the caller records them, and then fails as cancelled.
  DriveUpload upload(const std::string& path, const std::filesystem::path& contents, const std::string& mimeType,
                     const DriveWriteCondition& condition, const DriveProgress& progress, std::stop_token stop);
  // The etag of an upload cut short that the Drive stored all the same; none when
  // it holds none of it. Throws cancelledOnTheWay when the look cannot tell.
  std::optional<std::string> storedAfterCutShort(const std::string& path, std::int64_t size,
                                                 const DriveWriteCondition& condition,
                                                 const std::optional<std::string>& sentEtag);
  // Ends a file deletion cut short by what the Drive holds: recorded and failed
  // as done when the file is gone; `error` when it stands as it stood.
  [[noreturn]] void settleCutShortDeletion(const DriveItem& file, const std::optional<std::string>& ifMatch,
                                           std::exception_ptr error);
  [[noreturn]] void settleCutShortFolderDeletion(const DriveItem& folder, const std::vector<std::string>& keys,
                                                 std::exception_ptr error);
  // Ends a rename cut short: finished when the Drive holds the move, else left
  // to the next call's settle, failing as cancelled, or as cancelledOnTheWay
  // once its request may have reached the Drive.
  [[noreturn]] void settleCutShortRename(const DriveSyncState::PendingRename& rename, bool isFolder,
                                         std::exception_ptr error);
  std::atomic<int> looking_{0};
  DriveItemTurns modifyTurns_;
  DriveItemClaims claims_;
  std::atomic<int> recovery_{0};  // 0: to do, 1: under way, 2: done
  // Keeps the client's open multipart uploads in the state store.
  static std::shared_ptr<DriveUploadJournal> uploadJournalFor(std::shared_ptr<DriveSyncState> state);
  // --- End of writes -------------------------------------------------------------
};

}  // namespace VabeKit
