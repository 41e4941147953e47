#pragma once
// Whether any connection, of this process or another, holds SQLite's shared
// lock on a database file: asked with a lock of the probe's own descriptor (an
// open file description lock), which a process's record locks conflict with
// even in that same process.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace testsupport {

class SharedLockProbe {
 public:
  explicit SharedLockProbe(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + file.string());
  }
  // Declared before the connections of its process that it watches, so that it
  // closes after them: closing a descriptor on the file drops every lock the
  // process holds on it.
  ~SharedLockProbe() { ::close(fd_); }
  SharedLockProbe(const SharedLockProbe&) = delete;
  SharedLockProbe& operator=(const SharedLockProbe&) = delete;

  // The process holding it (-1 for a lock of a descriptor's own), 0 when none does.
  pid_t holder() const {
    // SQLite's shared lock is a read lock on the 510 bytes two past its pending byte (1 GiB).
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000000 + 2;
    probe.l_len = 510;
    if (::fcntl(fd_, F_OFD_GETLK, &probe) != 0) throw std::runtime_error("cannot ask for the lock");
    return probe.l_type == F_UNLCK ? 0 : probe.l_pid;
  }
  bool held() const { return holder() != 0; }

 private:
  int fd_;
};

}  // namespace testsupport
