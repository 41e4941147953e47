#include "platform/posix/PrivateTemporaryFolder.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/posix/TemporaryDirectory.h"

namespace platform {

std::filesystem::path makePrivateTemporaryFolder(const std::string& prefix) {
  const std::filesystem::path parent = temporaryDirectory().path;
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700 under a name no one held before.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::filesystem::filesystem_error("cannot make a private temporary folder", parent,
                                            std::error_code(errno, std::generic_category()));
  }
  return pattern;
}

}  // namespace platform
