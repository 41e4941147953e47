#pragma once
// Shared helpers of the state store's tests: compact objects, a row summary to
// compare whole stores in one line, and direct reads of the database file for
// what the store's own reads do not show (stamps, the journal mode, triggers).
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveSyncState.h"

namespace statetesting {

using VabeKit::DriveItem;
using VabeKit::DriveObject;
using VabeKit::DriveSyncState;

inline DriveObject object(std::string path, std::string etag = "e1", std::int64_t size = 1) {
  return DriveObject{.path = std::move(path), .etag = std::move(etag), .size = size};
}

// Every row in path order as "path id", followed by " name=<name>" when the
// display name is not the path's last component and " local" for a local-only folder.
inline std::vector<std::string> rows(DriveSyncState& store) {
  std::vector<std::string> out;
  for (const DriveItem& item : store.allItemsAfter(std::nullopt, 1'000'000)) {
    std::string line = item.path + " " + item.id;
    if (item.name != VabeKit::DriveItemMapper::nameOf(item.path)) line += " name=" + item.name;
    if (item.isLocalOnly) line += " local";
    out.push_back(line);
  }
  return out;
}

inline std::set<std::string> ids(const DriveSyncState::Touched& touched) {
  return {touched.ids.begin(), touched.ids.end()};
}

inline DriveSyncState::Touched touched(std::initializer_list<std::string> ids) { return {{ids.begin(), ids.end()}}; }

// A second connection to the store's file.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + file.string());
    }
  }
  ~RawDatabase() { sqlite3_close(db_); }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "exec failed";
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }

  // The first column of every row, as text.
  std::vector<std::string> column(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    std::vector<std::string> values;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      values.emplace_back(text ? text : "NULL");
    }
    sqlite3_finalize(statement);
    return values;
  }

  // "path=stamp" for every row, in path order.
  std::vector<std::string> stamps() { return column("SELECT path || '=' || stamp FROM items ORDER BY path"); }

  // Leaves the log, not copied back, and its index beside the file when this
  // connection closes, as a process killed at work does.
  void keepLogOnClose() {
    int keep = 1;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep) != SQLITE_OK ||
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot keep the log");
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace statetesting
