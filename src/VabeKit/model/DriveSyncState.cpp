// The store object: opening, the schema, transactions, settings and the change stamp.
#include <charconv>
#include <limits>

#include "VabeKit/model/DriveSyncState.h"
#include "VabeKit/model/DriveSyncStateFiles.h"
#include "platform/posix/OwnerOnlyFiles.h"

namespace VabeKit {

namespace {

// The database file format. Every statement leaves an existing object and its
// rows as they are, so an existing file opens as found. `vacated` remembers
// the paths that lost their row (deleted, or moved away) with the stamp of that
// moment, so a listing that began before cannot bring them back. `uploads`
// keeps the multipart uploads open on the store, with the process that owns
// each, so that one a crash cut short is aborted at the next start. `claims`
// names the items a process is renaming or moving on the server, so that the
// other processes on the database wait for it instead of crossing it.
// `listings` holds the listings running in any process, with the stamp each
// began at: `vacated` keeps every path the earliest of them may still need.
// `rereads` holds the renames that ended on the server whose two places this
// Mac has not yet read back, so that a process killed before it did leaves
// the reading to the next call.
constexpr const char* schema = R"(CREATE TABLE IF NOT EXISTS items (
  id TEXT PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  parent TEXT NOT NULL,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL,
  folder INTEGER NOT NULL,
  etag TEXT,
  size INTEGER,
  mime TEXT,
  modified REAL,
  local INTEGER NOT NULL DEFAULT 0,
  stamp INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS items_parent ON items(parent, name);
CREATE INDEX IF NOT EXISTS items_name_key ON items(parent, name_key);
CREATE TABLE IF NOT EXISTS pending (
  id TEXT PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS moves (
  from_path TEXT NOT NULL,
  to_path TEXT NOT NULL,
  token TEXT NOT NULL,
  PRIMARY KEY (from_path, to_path)
);
CREATE TABLE IF NOT EXISTS renames (
  id TEXT PRIMARY KEY,
  from_path TEXT NOT NULL,
  to_path TEXT NOT NULL,
  ended REAL
);
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS vacated (
  path TEXT PRIMARY KEY,
  stamp INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS uploads (
  id TEXT PRIMARY KEY,
  path TEXT NOT NULL,
  owner TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS claims (
  id TEXT PRIMARY KEY,
  owner TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS listings (
  id INTEGER PRIMARY KEY,
  owner TEXT NOT NULL,
  started INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS rereads (
  id TEXT NOT NULL,
  from_path TEXT NOT NULL,
  to_path TEXT NOT NULL,
  PRIMARY KEY (id, from_path, to_path)
);
)";

// An optional "+" or "-" and decimal digits, within 64 bits; anything else reads as 0.
std::int64_t parseStamp(std::string_view text) {
  // from_chars takes a "-" but no "+", so a "+" is dropped first and must be followed by a digit.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

using namespace DriveSyncStateSQL;

std::shared_ptr<DriveSyncState> DriveSyncState::make(const std::optional<std::filesystem::path>& url) {
  return std::make_shared<DriveSyncState>(Passkey{}, url);
}

DriveSyncState::DriveSyncState(Passkey, const std::optional<std::filesystem::path>& url) {
  std::string name = ":memory:";
  // The database names every file of the bucket: its folder and files are the user's alone.
  if (url && url->has_parent_path()) platform::createDirectoriesOwnerOnly(url->parent_path());
  if (url) name = url->string();
  for (int opening = 1;; ++opening) {
    if (url) makeStateDatabaseOwnerOnly(*url);
    db_ = std::make_unique<Connection>(name);
    // A new database gets 16 KiB pages: its rows are indexed by four paths and
    // names, and larger pages make those trees shallower and a listing's
    // inserts split fewer of them. Only a file without pages takes the setting,
    // so an existing database keeps its own.
    db_->exec("PRAGMA page_size = 16384");
    // On a new database this reads the file, then writes its header. Other
    // processes' first calls on the same new database do the same at the same
    // moment, and SQLite refuses the write at once, without waiting, to any of
    // them that reads while another writes; so it runs again until it goes
    // through. Once one of them has switched the file, the statement reads
    // write-ahead mode and writes nothing.
    try {
      db_->execRunAgainWhileRefused("PRAGMA journal_mode = WAL");
    } catch (const DriveSyncStateError&) {
      // SQLite gives a log or journal it makes the mode of the file that bears
      // the database's name: when no file does, the first read fails.
      if (!url || !db_->fileMoved()) throw;
    }
    // From its first read on, the connection holds the shared lock that keeps
    // any removal away. A removal between the open and that read (of the
    // database of a dropped domain, say) leaves the connection on a file that
    // no longer bears the name: the one that now does is opened instead.
    if (!url || !db_->fileMoved()) break;
    db_.reset();
    if (opening == 3) throw DriveSyncStateError("the database file was removed while it was being opened");
  }
  // A log that grew while a listing kept writing is cut back once it starts over.
  db_->exec("PRAGMA journal_size_limit = 16777216");
  db_->exec(schema);
}

DriveSyncState::~DriveSyncState() = default;

// --- Transactions

void DriveSyncState::begin(Durability durability) {
  // In WAL mode, NORMAL leaves the log unsynced at commit; the next commit at
  // FULL, or a checkpoint, syncs it with everything before it.
  if (durability == Durability::untilNextSync) {
    db_->exec("PRAGMA synchronous = NORMAL");
    relaxedSync_ = true;
  }
  try {
    db_->exec("BEGIN IMMEDIATE");
  } catch (...) {
    restoreSync();
    throw;
  }
  inTransaction_ = true;
  stampInFlight_.reset();
}

void DriveSyncState::restoreSync() noexcept {
  if (!relaxedSync_) return;
  relaxedSync_ = false;
  try {
    db_->exec("PRAGMA synchronous = FULL");
  } catch (...) {
    // A connection that cannot take a pragma fails its next statement too.
  }
}

void DriveSyncState::commit() {
  if (stampInFlight_) {
    std::string decimal = std::to_string(*stampInFlight_);
    db_->run(
        "INSERT INTO meta(key, value) VALUES('stamp', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        {text(decimal)});
  }
  db_->exec("COMMIT");
  inTransaction_ = false;
  stampInFlight_.reset();
  restoreSync();
}

void DriveSyncState::rollback() noexcept {
  inTransaction_ = false;
  stampInFlight_.reset();
  try {
    db_->exec("ROLLBACK");
  } catch (...) {
    // The body's or the commit's error is the one worth reporting.
  }
  restoreSync();
}

// --- Settings

std::optional<std::string> DriveSyncState::meta(const std::string& key) {
  std::lock_guard guard(lock_);
  auto values = db_->query("SELECT value FROM meta WHERE key = ?", {text(key)},
                           [](const Row& row) { return row.optionalText(0); });
  if (values.empty()) return std::nullopt;
  return values.front();
}

void DriveSyncState::setMeta(const std::string& key, const std::optional<std::string>& value) {
  std::lock_guard guard(lock_);
  if (value) {
    db_->run("INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
             {text(key), text(*value)});
  } else {
    db_->run("DELETE FROM meta WHERE key = ?", {text(key)});
  }
}

// --- The change stamp

std::int64_t DriveSyncState::storedStamp() {
  auto values = db_->query("SELECT value FROM meta WHERE key = 'stamp'", {},
                           [](const Row& row) { return row.text(0); });
  return parseStamp(values.empty() ? "0" : values.front());
}

std::int64_t DriveSyncState::currentStamp() { return stampInFlight_ ? *stampInFlight_ : storedStamp(); }

std::int64_t DriveSyncState::nextStamp() {
  std::int64_t current = currentStamp();
  // Wrapping would give new rows stamps below older ones, and a full
  // replacement would then take them for rows it may overwrite.
  if (current == std::numeric_limits<std::int64_t>::max())
    throw DriveSyncStateError("the change stamp cannot advance further");
  std::int64_t next = current + 1;
  if (inTransaction_) {
    // Written once, when the transaction commits: a row costs no meta write.
    stampInFlight_ = next;
    return next;
  }
  std::string decimal = std::to_string(next);
  db_->run("INSERT INTO meta(key, value) VALUES('stamp', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
           {text(decimal)});
  return next;
}

std::int64_t DriveSyncState::stamp() {
  std::lock_guard guard(lock_);
  return currentStamp();
}

void DriveSyncState::reset() {
  // One transaction, so a failure cannot leave the anchor and settings over
  // emptied item rows.
  transaction([&] {
    db_->exec(
        "DELETE FROM items; DELETE FROM pending; DELETE FROM moves; DELETE FROM renames; DELETE FROM meta; "
        "DELETE FROM vacated; DELETE FROM uploads; DELETE FROM claims; DELETE FROM listings; DELETE FROM rereads;");
  });
}

}  // namespace VabeKit
