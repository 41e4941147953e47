#include "host/HostUnusedState.h"

#include <sqlite3.h>

#include <array>
#include <string>
#include <system_error>

namespace host {

namespace {

// Every table a call writes what it learned or still has to do into.
constexpr std::array<const char*, 6> keptTables{"items", "pending", "moves", "renames", "uploads", "claims"};

bool holdsNothing(sqlite3* db) {
  for (const char* table : keptTables) {
    const std::string sql = std::string("SELECT EXISTS (SELECT 1 FROM ") + table + ")";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      return false;
    }
    const bool empty = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) == 0;
    sqlite3_finalize(statement);
    if (!empty) return false;
  }
  return true;
}

}  // namespace

bool removeUnusedStateDatabase(const std::filesystem::path& database) noexcept {
  std::error_code error;
  if (!std::filesystem::is_regular_file(database, error)) return false;
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  const bool unused = opened == SQLITE_OK && holdsNothing(db);
  sqlite3_close_v2(db);
  if (!unused) return false;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(database.string() + suffix, error);
  return true;
}

}  // namespace host
