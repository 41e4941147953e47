#include "host/StoredPaths.h"

#include <sqlite3.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "platform/tasks/Task.h"

namespace host {

namespace {

// Another connection's write is waited for a moment at most, and not at all
// once the command is interrupted: the paths only make the lines nicer.
int waitBriefly(void* startedAt, int count) {
  using Clock = std::chrono::steady_clock;
  auto& started = *static_cast<Clock::time_point*>(startedAt);
  if (count == 0) started = Clock::now();
  if (platform::CurrentCancellation::token().stop_requested()) return 0;
  if (Clock::now() - started >= std::chrono::seconds(2)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 1;
}

}  // namespace

StoredPaths::StoredPaths(const std::filesystem::path& database) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(database, error)) return;
  if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  sqlite3_busy_handler(db_, waitBriefly, &busySince_);
  // A read transaction keeps its snapshot until it ends, while the extension
  // goes on writing through its own connection (the database is written ahead).
  if (sqlite3_exec(db_, "BEGIN; SELECT count(*) FROM (SELECT 1 FROM items LIMIT 1);", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

StoredPaths::~StoredPaths() {
  if (!db_) return;
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

std::optional<std::string> StoredPaths::pathOf(const std::string& identifier) const {
  if (!db_) return std::nullopt;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT path FROM items WHERE id = ?1", -1, &statement, nullptr) != SQLITE_OK)
    return std::nullopt;
  std::optional<std::string> path;
  sqlite3_bind_text(statement, 1, identifier.data(), static_cast<int>(identifier.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    if (text) path.emplace(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
  }
  sqlite3_finalize(statement);
  return path;
}

}  // namespace host
