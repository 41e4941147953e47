#include "VabeKit/model/DriveSyncStateSQL.h"

#include <sqlite3.h>

#include "VabeKit/model/DriveSyncStateCheckpoints.h"
#include "VabeKit/model/DriveSyncStateError.h"
#include "VabeKit/model/DriveSyncStateFiles.h"
#include "VabeKit/model/DriveText.h"
#include "platform/tasks/LockWaits.h"
#include "platform/tasks/Task.h"

namespace VabeKit::DriveSyncStateSQL {

namespace {

// Fully serialized, and SQLite's process-wide settings left as the program
// has them: a library others link does not change them, and neither costs a
// first listing anything worth measuring.
constexpr int openFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;

// How long a statement waits for other connections to the same database (other
// host or extension processes, or the engine an invalidation left behind and
// its successor) to finish their writes, before it fails as busy. Every write
// transaction is short and never waits on the network, but several processes
// writing at once can keep one waiting for a while. SQLite skips this wait
// where a connection that already reads asks to write. Every write here is one
// statement or begins with BEGIN IMMEDIATE, except the switch of a new
// database to write-ahead mode, which reads the file before it writes it: that
// one is run again after the same pauses (execRunAgainWhileRefused).
constexpr int busyTimeoutMilliseconds = 15000;

// Whether the work on this thread was cancelled: a wait for another process ends then.
bool cancelled() { return platform::CurrentCancellation::token().stop_requested(); }

// SQLite's own busy timeout, but the wait ends as soon as the calling task is
// cancelled. `count` is how often it was called for the statement so far.
int waitWhileBusy(void* startedAt, int count) {
  using Clock = std::chrono::steady_clock;
  auto& started = *static_cast<Clock::time_point*>(startedAt);
  if (count == 0) started = Clock::now();
  if (cancelled()) return 0;
  const auto waited = Clock::now() - started;
  if (waited >= std::chrono::milliseconds(busyTimeoutMilliseconds)) return 0;
  // Whoever watches the request sees that it waits for another writer, not for the network.
  platform::LockWaits::note();
  // Short pauses, growing: a cancellation is seen within the longest of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1 << std::min(count, 6), 50)));
  return 1;
}

std::string_view columnBytes(sqlite3_stmt* statement, int column) {
  auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (!bytes) return {};
  return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

std::string utf8(std::string_view bytes) {
  if (DriveText::isValidUtf8(bytes)) return std::string(bytes);
  return DriveText::repairUtf8(bytes);
}

void bind(sqlite3_stmt* statement, std::initializer_list<Value> params) {
  int index = 1;
  for (const Value& value : params) {
    // Bind results are not examined: a failed bind shows up as the step's error.
    if (auto* text = std::get_if<std::string_view>(&value)) {
      // Bound with its byte length, so a text is never cut short at a NUL; an
      // empty view may carry no pointer, which SQLite would read as NULL.
      const char* bytes = text->data() ? text->data() : "";
      sqlite3_bind_text64(statement, index, bytes, text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* integer = std::get_if<std::int64_t>(&value)) {
      sqlite3_bind_int64(statement, index, *integer);
    } else if (auto* real = std::get_if<double>(&value)) {
      sqlite3_bind_double(statement, index, *real);
    } else {
      sqlite3_bind_null(statement, index);
    }
    ++index;
  }
}

}  // namespace

// --- Row

bool Row::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::string Row::text(int column) const { return utf8(columnBytes(statement_, column)); }

std::optional<std::string> Row::optionalText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

std::int64_t Row::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::optional<std::int64_t> Row::optionalInteger(int column) const {
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

std::optional<double> Row::optionalReal(int column) const {
  if (isNull(column)) return std::nullopt;
  return sqlite3_column_double(statement_, column);
}

// --- Connection

// A statement borrowed for one call: a kept statement is reset and cleared
// when the call ends, a one-off statement finalized.
class Connection::Lease {
 public:
  Lease(Connection& connection, std::string_view sql) {
    auto found = connection.statements_.find(sql);
    if (found == connection.statements_.end()) {
      sqlite3_stmt* statement = connection.prepare(sql);
      found = connection.statements_.emplace(std::string(sql), Cached{statement, false}).first;
    }
    if (found->second.inUse) {
      // The same text is already running further up the stack.
      statement_ = connection.prepare(sql);
    } else {
      cached_ = &found->second;
      cached_->inUse = true;
      statement_ = cached_->statement;
    }
  }
  ~Lease() {
    if (cached_) {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
      cached_->inUse = false;
    } else {
      sqlite3_finalize(statement_);
    }
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  sqlite3_stmt* statement() const { return statement_; }

 private:
  Cached* cached_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

Connection::Connection(const std::string& name) {
  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(name.c_str(), &db, openFlags, nullptr);
  if (result != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "cannot open";
    if (db) sqlite3_close(db);
    throw DriveSyncStateError(message, result);
  }
  db_ = db;
  sqlite3_busy_handler(db_, waitWhileBusy, &busySince_);
  if (name != ":memory:") {
    checkpoints_ = std::make_unique<Checkpoints>(name);
    checkpoints_->watch(db_);
  }
}

Connection::~Connection() {
  // The checkpoint thread ends first; the last connection to close copies
  // what is left of the log and removes it.
  if (checkpoints_) {
    sqlite3_wal_hook(db_, nullptr, nullptr);
    checkpoints_.reset();
  }
  for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.statement);
  statements_.clear();
  sqlite3_close(db_);
}

void Connection::exec(const char* sql) {
  char* error = nullptr;
  int result = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  if (result != SQLITE_OK) {
    std::string message = error ? error : "exec failed";
    sqlite3_free(error);
    if ((result & 0xff) == SQLITE_BUSY && cancelled()) throw platform::CancellationError();
    throw DriveSyncStateError(message, result);
  }
}

void Connection::execRunAgainWhileRefused(const char* sql) {
  std::chrono::steady_clock::time_point firstRefused;
  for (int refused = 0;; ++refused) {
    try {
      exec(sql);
      return;
    } catch (const DriveSyncStateError& error) {
      if (!error.sqliteCode() || (*error.sqliteCode() & 0xff) != SQLITE_BUSY) throw;
      if (!waitWhileBusy(&firstRefused, refused)) {
        if (cancelled()) throw platform::CancellationError();
        throw;
      }
    }
  }
}

sqlite3_stmt* Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) fail();
  if (!statement) throw DriveSyncStateError("empty statement");
  return statement;
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::fileMoved() const { return databaseFileMoved(db_); }

void Connection::fail() const {
  const int code = sqlite3_extended_errcode(db_);
  // The wait for another process's write ended because the caller was cancelled.
  if ((code & 0xff) == SQLITE_BUSY && cancelled()) throw platform::CancellationError();
  throw DriveSyncStateError(sqlite3_errmsg(db_), code);
}

void Connection::each(std::string_view sql, std::initializer_list<Value> params,
                      const std::function<void(const Row&)>& onRow) {
  Lease lease(*this, sql);
  sqlite3_stmt* statement = lease.statement();
  bind(statement, params);
  for (;;) {
    int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) {
      onRow(Row(statement));
    } else if (result == SQLITE_DONE) {
      return;
    } else {
      fail();
    }
  }
}

}  // namespace VabeKit::DriveSyncStateSQL
