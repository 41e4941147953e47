#include "host/HostLocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "host/DriveHost.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/foundation/UUID.h"

namespace host {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& a, const fs::path& b, int error) {
  throw fs::filesystem_error(what, a, b, std::error_code(error, std::generic_category()));
}

// The temporary beside `to`: hidden, named after it, and unique.
fs::path temporaryBeside(const fs::path& to) {
  return to.parent_path() / ("." + to.filename().string() + ".vabe-" + platform::newUUIDString() + ".part");
}

// The mode the placed file takes: the replaced file's, else a new file's under the umask.
mode_t finalMode(const fs::path& to) {
  struct stat existing {};
  if (::stat(to.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Copies all of `from` into the open, empty `out`, then makes it durable.
void copyInto(const fs::path& from, int out, const fs::path& temporary) {
  platform::FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("cannot read the fetched file", from, {}, errno);
  for (;;) {
    const ssize_t copied = ::copy_file_range(in.get(), nullptr, out, nullptr, 1 << 30, 0);
    if (copied == 0) break;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      fail("cannot write the fetched file", temporary, {}, errno);
    // A kernel or file system without copy_file_range here: plain reads and writes.
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
      if (got == 0) return;
      if (got < 0) {
        if (errno == EINTR) continue;
        fail("cannot read the fetched file", from, {}, errno);
      }
      for (ssize_t done = 0; done < got;) {
        const ssize_t wrote = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
        if (wrote < 0) {
          if (errno == EINTR) continue;
          fail("cannot write the fetched file", temporary, {}, errno);
        }
        done += wrote;
      }
    }
  }
}

}  // namespace

fs::path placeFetchedFile(const fs::path& from, fs::path to, const std::string& name) {
  if (fs::is_directory(to)) {
    // The name comes from the Drive: it may only ever name a file inside that folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      throw HostError("the item's name \"" + name + "\" cannot name a local file; give a file path");
    to /= name;
  }
  const fs::path temporary = temporaryBeside(to);
  const mode_t mode = finalMode(to);
  try {
    {
      // On the same file system the scratch copy itself becomes the temporary;
      // elsewhere its bytes are copied into a new one.
      int fd = -1;
      if (::rename(from.c_str(), temporary.c_str()) == 0) {
        fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail("cannot open the fetched file", temporary, {}, errno);
      } else if (errno != EXDEV) {
        fail("cannot put the fetched file beside the destination", from, temporary, errno);
      }
      platform::FileDescriptor out(fd >= 0 ? fd : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (out.get() < 0) fail("cannot create a file beside the destination", temporary, {}, errno);
      if (fd < 0) copyInto(from, out.get(), temporary);
      if (::fchmod(out.get(), mode) != 0) fail("cannot set the fetched file's mode", temporary, {}, errno);
      if (::fsync(out.get()) != 0) fail("cannot write the fetched file", temporary, {}, errno);
      if (out.close() != 0) fail("cannot write the fetched file", temporary, {}, errno);
    }
    if (::rename(temporary.c_str(), to.c_str()) != 0) fail("cannot put the fetched file in place", temporary, to, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  std::error_code ignored;
  fs::remove(from, ignored);
  return to;
}

std::int64_t readableSize(const fs::path& file) {
  platform::FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("cannot read", file, {}, errno);
  struct stat status {};
  if (::fstat(in.get(), &status) != 0) fail("cannot read", file, {}, errno);
  return static_cast<std::int64_t>(status.st_size);
}

}  // namespace host
