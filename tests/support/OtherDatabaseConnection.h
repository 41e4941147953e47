#pragma once
// A second connection to a SQLite database file, as another process on it holds
// one: to leave rows a test needs there, and to keep the database locked for
// writing (BEGIN IMMEDIATE) while a program under test wants to write.
#include <filesystem>
#include <string>

struct sqlite3;

namespace testsupport {

class OtherDatabaseConnection {
 public:
  // Throws std::runtime_error when the file cannot be opened.
  explicit OtherDatabaseConnection(const std::filesystem::path& database);
  // Lets go of the lock, when it holds it.
  ~OtherDatabaseConnection();
  OtherDatabaseConnection(const OtherDatabaseConnection&) = delete;
  OtherDatabaseConnection& operator=(const OtherDatabaseConnection&) = delete;

  // Runs `sql`; throws std::runtime_error with SQLite's words when it fails.
  void exec(const std::string& sql);
  // Takes the write lock (waiting a while for a writer that holds it) and keeps it until `unlock`.
  void lockForWriting();
  void unlock();

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = false;
};

}  // namespace testsupport
