#pragma once
// A file-system layer for SQLite that hands every call to the real one and
// counts, by the thread that asked, the syncs of write-ahead logs, the writes
// into database files and the locks on database files refused as busy: what
// shows when a commit reaches the disk, which thread copies a log back, and
// when a connection met another's lock. Installed as the process's default layer,
// so every connection opened afterwards goes through it. It can also run a
// test's step at one moment of a connection's life: after its open, before
// its first read.
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace statetesting {

class SQLiteFileWatch {
 public:
  struct Counts {
    int logSyncs = 0;
    int databaseWrites = 0;
    int refusedLocks = 0;
  };

  // The one watch of the process, installed on first use.
  static SQLiteFileWatch& installed() {
    static SQLiteFileWatch* watch = new SQLiteFileWatch();
    return *watch;
  }

  // What `thread` asked for since the last clear().
  Counts of(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    return counts_[thread];
  }
  // What every thread but `thread` asked for since the last clear().
  Counts besides(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    Counts sum;
    for (const auto& [asking, counts] : counts_) {
      if (asking == thread) continue;
      sum.logSyncs += counts.logSyncs;
      sum.databaseWrites += counts.databaseWrites;
      sum.refusedLocks += counts.refusedLocks;
    }
    return sum;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    counts_.clear();
  }

  // Runs `step` once, on the asking thread, just before the next lock any
  // connection asks for on the database file it opened as `database`. A
  // connection takes its first lock as it first reads the file: the step runs
  // after that connection's open and before its first read.
  void beforeNextLockOn(const std::filesystem::path& database, std::function<void()> step) {
    std::lock_guard lock(mutex_);
    // SQLite names a file by its full path, its links followed.
    stepDatabase_ = std::filesystem::weakly_canonical(database).string();
    step_ = std::move(step);
  }

 private:
  enum class Kind { other, database, log };

  // The real file follows this header in the memory SQLite gives for a file.
  struct File {
    sqlite3_file base;
    Kind kind;
    const char* name;  // SQLite's, kept for as long as the file is open
    sqlite3_file* real;
  };

  SQLiteFileWatch() {
    real_ = sqlite3_vfs_find(nullptr);
    if (!real_) throw std::runtime_error("SQLite has no file-system layer");
    vfs_ = *real_;  // the real layer's other calls, and its data, as they are
    vfs_.pNext = nullptr;
    vfs_.zName = "vabe-test-watch";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &open;
    methods_ = sqlite3_io_methods{
        3,         &close,      &read,         &write,      &truncate,   &sync,
        &fileSize, &lock,       &unlock,       &reserved,   &control,    &sectorSize,
        &device,   &shmMap,     &shmLock,      &shmBarrier, &shmUnmap,   &fetch,
        &unfetch};
    if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) throw std::runtime_error("cannot install the watch");
  }

  void count(int Counts::*field) {
    std::lock_guard lock(mutex_);
    ++(counts_[std::this_thread::get_id()].*field);
  }

  static sqlite3_file* realOf(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

  void runStepBeforeLocking(const char* database) {
    std::function<void()> step;
    {
      std::lock_guard lock(mutex_);
      if (!step_ || !database || stepDatabase_ != database) return;
      step = std::move(step_);
      step_ = nullptr;
    }
    step();
  }

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto& watch = installed();
    auto* watched = reinterpret_cast<File*>(file);
    watched->real = reinterpret_cast<sqlite3_file*>(watched + 1);
    watched->kind = (flags & SQLITE_OPEN_MAIN_DB) ? Kind::database : (flags & SQLITE_OPEN_WAL) ? Kind::log : Kind::other;
    watched->name = name;
    int result = watch.real_->xOpen(watch.real_, name, watched->real, flags, outFlags);
    watched->base.pMethods = watched->real->pMethods ? &watch.methods_ : nullptr;
    return result;
  }

  static int close(sqlite3_file* file) { return realOf(file)->pMethods->xClose(realOf(file)); }
  static int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
  }
  static int write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    if (reinterpret_cast<File*>(file)->kind == Kind::database) installed().count(&Counts::databaseWrites);
    return realOf(file)->pMethods->xWrite(realOf(file), buffer, amount, offset);
  }
  static int truncate(sqlite3_file* file, sqlite3_int64 size) {
    return realOf(file)->pMethods->xTruncate(realOf(file), size);
  }
  static int sync(sqlite3_file* file, int flags) {
    if (reinterpret_cast<File*>(file)->kind == Kind::log) installed().count(&Counts::logSyncs);
    return realOf(file)->pMethods->xSync(realOf(file), flags);
  }
  static int fileSize(sqlite3_file* file, sqlite3_int64* size) {
    return realOf(file)->pMethods->xFileSize(realOf(file), size);
  }
  static int lock(sqlite3_file* file, int level) {
    auto* watched = reinterpret_cast<File*>(file);
    if (watched->kind == Kind::database) installed().runStepBeforeLocking(watched->name);
    const int result = realOf(file)->pMethods->xLock(realOf(file), level);
    if (result == SQLITE_BUSY && watched->kind == Kind::database)
      installed().count(&Counts::refusedLocks);
    return result;
  }
  static int unlock(sqlite3_file* file, int level) { return realOf(file)->pMethods->xUnlock(realOf(file), level); }
  static int reserved(sqlite3_file* file, int* out) {
    return realOf(file)->pMethods->xCheckReservedLock(realOf(file), out);
  }
  static int control(sqlite3_file* file, int op, void* arg) {
    return realOf(file)->pMethods->xFileControl(realOf(file), op, arg);
  }
  static int sectorSize(sqlite3_file* file) { return realOf(file)->pMethods->xSectorSize(realOf(file)); }
  static int device(sqlite3_file* file) { return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file)); }
  static int shmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
    auto* real = realOf(file);
    if (real->pMethods->iVersion < 2 || !real->pMethods->xShmMap) return SQLITE_IOERR;
    return real->pMethods->xShmMap(real, page, size, extend, out);
  }
  static int shmLock(sqlite3_file* file, int offset, int n, int flags) {
    return realOf(file)->pMethods->xShmLock(realOf(file), offset, n, flags);
  }
  static void shmBarrier(sqlite3_file* file) { realOf(file)->pMethods->xShmBarrier(realOf(file)); }
  static int shmUnmap(sqlite3_file* file, int deleteFlag) {
    return realOf(file)->pMethods->xShmUnmap(realOf(file), deleteFlag);
  }
  static int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    auto* real = realOf(file);
    if (real->pMethods->iVersion < 3 || !real->pMethods->xFetch) {
      *out = nullptr;
      return SQLITE_OK;
    }
    return real->pMethods->xFetch(real, offset, amount, out);
  }
  static int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    auto* real = realOf(file);
    if (real->pMethods->iVersion < 3 || !real->pMethods->xUnfetch) return SQLITE_OK;
    return real->pMethods->xUnfetch(real, offset, page);
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  std::mutex mutex_;
  std::map<std::thread::id, Counts> counts_;
  std::string stepDatabase_;
  std::function<void()> step_;
};

}  // namespace statetesting
