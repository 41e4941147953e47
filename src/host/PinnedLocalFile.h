#pragma once
// The local file a put hands the system, pinned to the one file its path named
// when it was pinned. The system reads it by a path of the host's own, which
// leads to that file whatever becomes of the user's path meanwhile (a link
// turned elsewhere, another file renamed over it): what was checked is what is
// read, and a file swapped for another in between is simply not the one read.
//
// It is never the domain's state database or a file SQLite keeps beside it: the
// pinned file is proved not to be one of them before anything opens it for
// reading. Reading one would put the database on the Drive, and the close of
// that read would drop every lock this process's connections hold on it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "host/DriveHost.h"
#include "platform/posix/PathHandle.h"

namespace host {

// put and get refuse the domain's state database and its companions with these words.
class StateDatabaseRefused : public HostError {
 public:
  // `given`: the path the user gave.
  explicit StateDatabaseRefused(const std::filesystem::path& given);
};

class PinnedLocalFile {
 public:
  // Pins `file`, its links followed, and proves it is no file of `stateDatabase`.
  // A regular file must be readable: it is opened for reading once proved. A
  // folder is pinned as it is (a package, which the system takes as one item).
  // Throws StateDatabaseRefused; HostError for a file of another kind; and
  // std::filesystem::filesystem_error naming `file` when it cannot be reached or read.
  PinnedLocalFile(const std::filesystem::path& file, const std::filesystem::path& stateDatabase);

  // The path the user gave.
  const std::filesystem::path& given() const noexcept { return given_; }
  // The path the system is handed: it leads to the pinned file while this lives.
  const std::filesystem::path& handed() const noexcept { return handle_.path(); }
  // A regular file's size as pinned; none for a folder.
  std::optional<std::int64_t> size() const noexcept { return size_; }

  // Proves again, just before the file is handed over, that it is none of the
  // database's files: throws StateDatabaseRefused.
  void refuseStateDatabase(const std::filesystem::path& stateDatabase) const;

 private:
  std::filesystem::path given_;
  platform::PathHandle handle_;
  std::optional<std::int64_t> size_;
};

}  // namespace host
