#pragma once
// Copies a database's write-ahead log back into the database file on a thread
// and connection of its own, so the connection that writes does not stop for
// it: a listing goes on writing rows while the pages it wrote before reach the
// file and the disk.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace VabeKit::DriveSyncStateSQL {

class Checkpoints {
 public:
  // Opens `file` a second time, for checkpoints only; a file that cannot be
  // opened leaves the checkpoints to the writing connection, as before.
  explicit Checkpoints(const std::string& file);
  ~Checkpoints();
  Checkpoints(const Checkpoints&) = delete;
  Checkpoints& operator=(const Checkpoints&) = delete;

  // Hands the writing connection's log over to this object.
  void watch(sqlite3* writer);

 private:
  static int logGrew(void* self, sqlite3* writer, const char* database, int frames);
  void run();

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace VabeKit::DriveSyncStateSQL
