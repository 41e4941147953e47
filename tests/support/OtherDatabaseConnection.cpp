#include "support/OtherDatabaseConnection.h"

#include <sqlite3.h>

#include <stdexcept>

namespace testsupport {

OtherDatabaseConnection::OtherDatabaseConnection(const std::filesystem::path& database) {
  // Serialized: a test may lock on one thread (a fake's callback) and let go on another.
  if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + database.string() + ": " + message);
  }
  // A program writing at that moment finishes its short write first.
  sqlite3_busy_timeout(db_, 30000);
}

OtherDatabaseConnection::~OtherDatabaseConnection() {
  if (locked_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

void OtherDatabaseConnection::exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

void OtherDatabaseConnection::lockForWriting() {
  exec("BEGIN IMMEDIATE");
  locked_ = true;
}

void OtherDatabaseConnection::unlock() {
  if (!locked_) return;
  locked_ = false;
  exec("ROLLBACK");
}

}  // namespace testsupport
