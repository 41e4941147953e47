#pragma once
// The state database's files on disk: the database and SQLite's companions
// beside it. SQLite alone opens them: a POSIX lock belongs to the process and
// the file, so closing any other descriptor on the database would drop every
// lock the process's connections hold on it, and another process could then
// take the log away from under them. So the database is made owner-only
// without ever being opened here, and removed only while SQLite's own locks
// say that no connection of any process holds it.
#include <array>
#include <filesystem>
#include <functional>

struct sqlite3;

namespace VabeKit {

// What SQLite keeps beside a database, by the suffix of its name.
inline constexpr std::array<const char*, 3> stateDatabaseCompanions{"-wal", "-shm", "-journal"};

// Creates the database file with mode 0600 unless it exists, and brings an
// existing one and its companions down to 0600, all by path. SQLite gives the
// companions it creates the database file's mode, so they are owner-only from
// their first byte too. A file that cannot be made here is left to SQLite,
// which reports why.
void makeStateDatabaseOwnerOnly(const std::filesystem::path& database) noexcept;

// Whether the database file the connection opened no longer bears the name it
// was opened by: another process removed it meanwhile.
bool databaseFileMoved(sqlite3* db) noexcept;

// Whether `file`, its links followed, is the database or one of its
// companions. A process that holds a connection on the database must never
// read such a file outside SQLite.
bool isStateDatabaseFile(const std::filesystem::path& file, const std::filesystem::path& database) noexcept;

// Whether the file open as `fd` is the database or one of its companions: one of
// them by device and inode, or a file that bears (or bore until it was removed)
// one of their names. Name a file that might be one of them with a path-only
// handle (platform::PathHandle) and ask this before opening it for reading: the
// close of a descriptor opened for reading drops the process's locks on it.
bool isStateDatabaseHandle(int fd, const std::filesystem::path& database) noexcept;

// Whether `name` in the folder open as `folder` (a path-only handle will do) is
// the database or one of its companions, or would be one once made there: a
// file placed there would swap it under the connections, or pass for SQLite's.
bool isStateDatabaseEntry(int folder, const std::string& name, const std::filesystem::path& database) noexcept;

enum class StateDatabaseRemoval {
  removed,  // the database and its companions are gone
  absent,   // there was no database at the path (or another removal took it first)
  held,     // a connection of some process, this one's included, holds it: it stays
  kept,     // it stays: a new database not yet written, something else than a file, `mayGo` said no, or unreadable
};

// Removes `database` and its companions, but only while no connection of any
// process holds it, as SQLite's own locks tell: a connection of its own takes
// the database's exclusive lock, which it only gets when no other connection
// has it open for reading, and keeps it until the files are gone. `mayGo`,
// when given, is asked under that lock, with that connection, whether the
// database may go; a database SQLite cannot read is then kept. Without it, a
// file that is not a database goes too. A database that is held stays as it
// is, for a later removal. Companions without their database are left alone:
// a process may be making a new database there.
StateDatabaseRemoval removeStateDatabaseUnlessHeld(const std::filesystem::path& database,
                                                   const std::function<bool(sqlite3*)>& mayGo = {}) noexcept;

}  // namespace VabeKit
