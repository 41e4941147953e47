#include "platform/posix/OwnerOnlyFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/posix/FileDescriptor.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void writeAll(int fd, std::span<const std::uint8_t> bytes, const fs::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void createDirectoriesOwnerOnly(const fs::path& folder) {
  // An empty folder is the current one, as the parent of a bare file name.
  fs::path target = fs::absolute(folder.empty() ? fs::path(".") : folder).lexically_normal();
  fs::path prefix;
  for (const auto& part : target) {
    if (part.empty()) continue;  // the empty name after a trailing "/"
    prefix /= part;
    struct stat info {};
    if (::stat(prefix.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) fail("cannot create folder", prefix, ENOTDIR);
      continue;
    }
    if (errno != ENOENT) fail("cannot create folder", prefix, errno);
    if (::mkdir(prefix.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: leave it as it is
      fail("cannot create folder", prefix, errno);
    }
    // The umask may have taken bits from the mode that mkdir was given.
    if (::chmod(prefix.c_str(), 0700) != 0) fail("cannot set the mode of", prefix, errno);
  }
}

void writeFileAtomicallyOwnerOnly(std::span<const std::uint8_t> bytes, const fs::path& file) {
  fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  // mkostemp opens with O_CREAT|O_EXCL and mode 0600, so nobody else can ever read
  // the new contents, and an existing file or link at the name is never reused.
  std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) fail("cannot create a temporary file for", file, errno);
  const fs::path temporary = pattern;
  try {
    // A umask with owner bits set could leave the file even stricter; make it exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0) fail("cannot set the mode of", temporary, errno);
    writeAll(fd.get(), bytes, temporary);
    if (::fsync(fd.get()) != 0) fail("cannot flush", temporary, errno);
    if (fd.close() != 0) fail("cannot close", temporary, errno);
    if (::rename(temporary.c_str(), file.c_str()) != 0) fail("cannot replace", file, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // Make the rename itself durable. The new contents are in place already, and some
  // file systems refuse to flush a folder, so a failure here changes nothing.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

std::optional<std::vector<std::uint8_t>> readFileIfPresent(const fs::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fail("cannot read", file, errno);
  }
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", file, errno);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

}  // namespace platform
