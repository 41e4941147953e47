#include "VabeKit/model/DriveSyncStateCheckpoints.h"

#include <sqlite3.h>

namespace VabeKit::DriveSyncStateSQL {

namespace {

// SQLite's own threshold: a log of this many pages is copied back.
constexpr int framesBeforeCheckpoint = 1000;
// A writer that never pauses can keep the log from ever being copied back in
// full, and so from starting over; past this many pages it copies the log
// itself, which it can always finish.
constexpr int framesBeforeWriterCheckpoints = 8 * framesBeforeCheckpoint;

}  // namespace

Checkpoints::Checkpoints(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  db_ = db;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

Checkpoints::~Checkpoints() {
  if (!db_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  sqlite3_close(db_);
}

void Checkpoints::watch(sqlite3* writer) {
  // Without a connection of its own the writer keeps SQLite's automatic checkpoints.
  if (db_) sqlite3_wal_hook(writer, &Checkpoints::logGrew, this);
}

int Checkpoints::logGrew(void* self, sqlite3* writer, const char* database, int frames) {
  auto* checkpoints = static_cast<Checkpoints*>(self);
  if (frames >= framesBeforeWriterCheckpoints) {
    // Busy or locked by another process: the next commit tries again.
    sqlite3_wal_checkpoint_v2(writer, database, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (frames >= framesBeforeCheckpoint) {
    {
      std::lock_guard lock(checkpoints->mutex_);
      checkpoints->wanted_ = true;
    }
    checkpoints->wake_.notify_one();
  }
  return SQLITE_OK;
}

void Checkpoints::run() {
  // A connection learns that the file keeps a log only once it has read from it.
  bool reading = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return wanted_ || stopping_; });
    if (stopping_) return;
    wanted_ = false;
    lock.unlock();
    if (!reading) reading = sqlite3_exec(db_, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) == SQLITE_OK;
    // Passive: it never waits for readers or writers, of this process or
    // another; what it cannot copy now, the next one does.
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
  }
}

}  // namespace VabeKit::DriveSyncStateSQL
