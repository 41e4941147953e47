#pragma once
// The socket calls under ControlClient: connecting, time limits, writing and
// cutting lines. Every failure is a ControlError.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace VabeKit {

// A descriptor that is closed when the value goes.
class ControlSocketDescriptor {
 public:
  explicit ControlSocketDescriptor(int fd = -1) noexcept : fd_(fd) {}
  ~ControlSocketDescriptor();
  ControlSocketDescriptor(ControlSocketDescriptor&& other) noexcept : fd_(other.release()) {}
  ControlSocketDescriptor& operator=(ControlSocketDescriptor&&) = delete;
  ControlSocketDescriptor(const ControlSocketDescriptor&) = delete;

  int get() const noexcept { return fd_; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

namespace ControlSocket {

// The system's text for an errno value ("Broken pipe").
std::string systemText(int error);

// Refuses, before any socket is made, what cannot name a socket or a time limit:
// an empty path, one holding a NUL byte or longer than 103 UTF-8 bytes, and a
// time limit that is negative, not finite or beyond 64-bit seconds.
void checkPath(const std::string& path);
void checkTimeout(double seconds);

// A connected, close-on-exec socket to `path` whose sends and receives each
// wait at most `timeout` seconds (0: no limit), with a peer that runs as the
// current user. Throws ControlError: notRunning when there is no socket file or
// nobody listens, io otherwise.
ControlSocketDescriptor connectTo(const std::string& path, double timeout);

// Sets SO_RCVTIMEO or SO_SNDTIMEO to `seconds` (0: no limit; a positive limit
// below a microsecond becomes one microsecond, never "no limit").
void setTimeout(int fd, int option, double seconds);

// Sends every byte, never raising SIGPIPE; an interrupted send is repeated.
void writeAll(int fd, std::string_view bytes);

}  // namespace ControlSocket

// Cuts newline-delimited lines out of one socket. Used by one thread at a time.
class LineReader {
 public:
  static constexpr std::size_t chunkSize = 16384;

  explicit LineReader(int fd) noexcept : fd_(fd) {}

  // The next line without its newline (a carriage return before it stays),
  // also an empty one; the bytes after the last newline when the stream ends
  // there; none at the end of the stream. Throws ControlError: timedOut when
  // the receive time limit strikes, io for a line longer than 16 MiB or a
  // failed receive.
  std::optional<std::string> next();

 private:
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the next line begins in buffer_
  std::size_t scanned_ = 0;  // buffer_ holds no newline in [start_, scanned_)
  bool eof_ = false;
};

}  // namespace VabeKit
