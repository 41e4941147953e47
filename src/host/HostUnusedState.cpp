#include "host/HostUnusedState.h"

#include <sqlite3.h>

#include <array>
#include <string>

#include "VabeKit/model/DriveSyncStateFiles.h"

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
  // Another call on the same bucket may have it open meanwhile: it then stays.
  return VabeKit::removeStateDatabaseUnlessHeld(database, holdsNothing) == VabeKit::StateDatabaseRemoval::removed;
}

}  // namespace host
