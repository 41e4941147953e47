#include "VabeKit/model/DriveSyncStateFiles.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/posix/PathHandle.h"

namespace VabeKit {

namespace {

namespace fs = std::filesystem;

std::string companionOf(const fs::path& database, const char* suffix) { return database.string() + suffix; }

bool isOneOfItsNames(const std::string& name, const std::string& databaseName) {
  if (name == databaseName) return true;
  for (const char* suffix : stateDatabaseCompanions)
    if (name == databaseName + suffix) return true;
  return false;
}

bool bearsOneOfItsNames(const fs::path& folder, const std::string& name, const fs::path& database) {
  return folder == database.parent_path() && isOneOfItsNames(name, database.filename().string());
}

// Whether `given` (stat) is the database or a companion, by device and inode.
bool isOneOfItsFiles(const struct stat& given, const fs::path& database) {
  const auto same = [&](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_dev == given.st_dev && info.st_ino == given.st_ino;
  };
  if (same(database.string())) return true;
  for (const char* suffix : stateDatabaseCompanions)
    if (same(companionOf(database, suffix))) return true;
  return false;
}

void makeRegularFileOwnerOnly(const char* file, bool followLink) {
  struct stat info {};
  const int found = followLink ? ::stat(file, &info) : ::lstat(file, &info);
  if (found == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) != 0600) ::chmod(file, 0600);
}

// The caller holds the database's exclusive lock. The companions go first:
// while the database bears its name and that lock, no connection can start
// reading it, so none makes a companion anew. Once the name is gone, a
// database made there is another one, with companions of its own.
StateDatabaseRemoval unlinkWithCompanions(const fs::path& database) {
  for (const char* suffix : stateDatabaseCompanions) ::unlink(companionOf(database, suffix).c_str());
  if (::unlink(database.c_str()) != 0 && errno != ENOENT) return StateDatabaseRemoval::kept;
  return StateDatabaseRemoval::removed;
}

// A file SQLite cannot read as a database, so that no transaction can lock it:
// the connection takes the file's locks through SQLite's own file layer, as a
// transaction would, and keeps them until the file is gone.
StateDatabaseRemoval removeUnreadable(sqlite3* db, const fs::path& database) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
    return StateDatabaseRemoval::kept;
  StateDatabaseRemoval result = StateDatabaseRemoval::held;
  if (file->pMethods->xLock(file, SQLITE_LOCK_SHARED) == SQLITE_OK &&
      file->pMethods->xLock(file, SQLITE_LOCK_EXCLUSIVE) == SQLITE_OK)
    result = databaseFileMoved(db) ? StateDatabaseRemoval::absent : unlinkWithCompanions(database);
  file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
  return result;
}

struct Closing {
  sqlite3* db;
  ~Closing() { sqlite3_close(db); }
};

}  // namespace

bool databaseFileMoved(sqlite3* db) noexcept {
  int moved = 0;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

bool isStateDatabaseFile(const fs::path& file, const fs::path& database) noexcept {
  struct stat given {};
  return ::stat(file.c_str(), &given) == 0 && isOneOfItsFiles(given, database);
}

bool isStateDatabaseHandle(int fd, const fs::path& database) noexcept {
  struct stat given {};
  if (::fstat(fd, &given) == 0 && isOneOfItsFiles(given, database)) return true;
  // A companion removed and made anew since the handle was taken is another
  // inode now: the name the handle's file bore tells it.
  try {
    const auto current = platform::currentPathOf(fd);
    if (!current) return false;
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(database, error);
    return !error && bearsOneOfItsNames(current->parent_path(), current->filename().string(), canonical);
  } catch (...) {
    return false;
  }
}

bool isStateDatabaseEntry(int folder, const std::string& name, const fs::path& database) noexcept {
  // The entry there now, by another name too (a hard link).
  struct stat entry {};
  if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && isOneOfItsFiles(entry, database)) return true;
  // Or a name of theirs in their folder, also one SQLite has not made yet.
  struct stat given {}, theirs {};
  const fs::path theirFolder = database.has_parent_path() ? database.parent_path() : fs::path(".");
  return ::fstat(folder, &given) == 0 && ::stat(theirFolder.c_str(), &theirs) == 0 && given.st_dev == theirs.st_dev &&
         given.st_ino == theirs.st_ino && isOneOfItsNames(name, database.filename().string());
}

void makeStateDatabaseOwnerOnly(const fs::path& database) noexcept {
  // mknod makes an empty regular file without opening it. 0600 less the umask
  // never gives anyone but the owner a bit, and chmod puts back what it took.
  if (::mknod(database.c_str(), S_IFREG | 0600, 0) != 0 && errno != EEXIST) return;
  makeRegularFileOwnerOnly(database.c_str(), true);
  for (const char* suffix : stateDatabaseCompanions) makeRegularFileOwnerOnly(companionOf(database, suffix).c_str(), false);
}

StateDatabaseRemoval removeStateDatabaseUnlessHeld(const fs::path& database,
                                                   const std::function<bool(sqlite3*)>& mayGo) noexcept {
  struct stat info {};
  if (::lstat(database.c_str(), &info) != 0)
    return errno == ENOENT || errno == ENOTDIR ? StateDatabaseRemoval::absent : StateDatabaseRemoval::kept;
  if (!S_ISREG(info.st_mode)) return StateDatabaseRemoval::kept;
  // A database that has no page yet is being made: the process that made it
  // opens it before it first reads it, and so before it holds any lock.
  if (info.st_size == 0) return StateDatabaseRemoval::kept;

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return StateDatabaseRemoval::kept;
  }
  const Closing closing{db};
  // In exclusive locking mode the first read of a database in write-ahead mode
  // takes the file's exclusive lock, and keeps it for as long as the connection
  // lives; a connection that has read the database keeps its shared lock for as
  // long as it lives, so the lock is refused while any is open. The log is then
  // read into this connection's memory: the shared index stays untouched. Nothing
  // waits: a database that is held is an answer.
  const int begun = sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  if ((begun & 0xff) == SQLITE_BUSY || (begun & 0xff) == SQLITE_LOCKED) return StateDatabaseRemoval::held;
  if (begun != SQLITE_OK) return mayGo ? StateDatabaseRemoval::kept : removeUnreadable(db, database);
  // Another removal took the file between this open and its lock.
  if (databaseFileMoved(db)) return StateDatabaseRemoval::absent;
  if (mayGo) {
    bool allowed = false;
    try {
      allowed = mayGo(db);
    } catch (...) {
      // A check that cannot tell keeps the database.
    }
    if (!allowed) return StateDatabaseRemoval::kept;
  }
  // The lock outlives the transaction. What the log holds reaches the file
  // first, so that the file left alone by a removal that fails half-way is whole.
  sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  // A connection that closes on a file without a name leaves the log of that
  // name alone: by then it may be another database's.
  return unlinkWithCompanions(database);
}

}  // namespace VabeKit
