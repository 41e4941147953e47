#include "host/PinnedLocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "VabeKit/TerminalText.h"
#include "VabeKit/model/DriveSyncStateFiles.h"
#include "host/HostLocalFile.h"
#include "platform/posix/FileDescriptor.h"

namespace host {

namespace fs = std::filesystem;

StateDatabaseRefused::StateDatabaseRefused(const fs::path& given)
    : HostError(VabeKit::quotedText(given.string()) + " is " + stateDatabaseRefusal) {}

PinnedLocalFile::PinnedLocalFile(const fs::path& file, const fs::path& stateDatabase)
    : given_(file), handle_(file) {
  const mode_t mode = handle_.status().st_mode;
  if (S_ISDIR(mode)) return;
  if (!S_ISREG(mode))
    throw HostError(notARegularFile(file, file, mode) + ": put uploads only a regular file, or a folder with -r.");
  refuseStateDatabase(stateDatabase);
  // Proved: now it may be opened, so that a file the user may not read is told at once, by name.
  const platform::FileDescriptor reading(::open(handed().c_str(), O_RDONLY | O_CLOEXEC));
  if (!reading.isOpen()) throw fs::filesystem_error("cannot read", file, std::error_code(errno, std::generic_category()));
  size_ = static_cast<std::int64_t>(handle_.status().st_size);
}

void PinnedLocalFile::refuseStateDatabase(const fs::path& stateDatabase) const {
  if (VabeKit::isStateDatabaseHandle(handle_.fd(), stateDatabase)) throw StateDatabaseRefused(given_);
}

}  // namespace host
