/*
 * Opens a time-limited Unix stream socket, refuses a peer of another user, sends request bytes and
 * cuts the incoming bytes into lines. connectTo checks its arguments, sets the limits, connects
 * and checks the peer, then hands back the descriptor that owns the socket. writeAll and
 * LineReader work on the bare number and own nothing, so the descriptor must stay open while they
 * run. Failed socket calls become ControlError, with errno turned into text by systemText.
 */
#include "VabeKit/daemon/ControlClientSocket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "VabeKit/daemon/ControlClient.h"
#include "VabeKit/daemon/ControlProtocol.h"

namespace VabeKit {

ControlSocketDescriptor::~ControlSocketDescriptor() {
  // After release() the value is -1, so the socket then belongs to whoever took the number. When
  // connectTo throws halfway, this is what closes its socket.
  if (fd_ >= 0) ::close(fd_);
}

namespace ControlSocket {

namespace {

[[noreturn]] void throwSystem(int error) { throw ControlError::io(systemText(error)); }

// The peer must run as this user; see ControlClient.h.
void checkPeer(int fd) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  // On the connecting side the kernel reports the credentials the listener had when it called
  // listen().
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) throwSystem(errno);
  if (peer.uid != ::geteuid()) {
    throw ControlError::io("the program behind the socket runs as another user (uid " + std::to_string(peer.uid) +
                           "); not talking to it");
  }
}

}  // namespace

std::string systemText(int error) { return std::system_category().message(error); }

void checkPath(const std::string& path) {
  if (path.empty()) throw ControlError::io("the socket path is empty");
  if (path.find('\0') != std::string::npos) throw ControlError::io("the socket path holds a NUL byte");
  // size() counts bytes, not characters: 60 two-byte letters make 120 and are refused.
  if (path.size() > ControlClient::maximumPathLength) throw ControlError::io("socket path too long: " + path);
}

void checkTimeout(double seconds) {
  // 2^63 seconds and beyond do not fit the system's time value.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 9223372036854775808.0) {
    throw ControlError::io("the time limit must be zero (no limit) or a positive number of seconds");
  }
}

void setTimeout(int fd, int option, double seconds) {
  struct timeval limit {};
  // Whole seconds and the rest are split: 2.5 becomes 2 s and 500000 µs, while 0.0000004 truncates
  // to zero in both and needs the step below.
  limit.tv_sec = static_cast<time_t>(std::trunc(seconds));
  limit.tv_usec = static_cast<suseconds_t>((seconds - std::trunc(seconds)) * 1'000'000);
  // A zero time value means no limit at all: a tiny limit must stay a limit.
  if (seconds > 0 && limit.tv_sec == 0 && limit.tv_usec == 0) limit.tv_usec = 1;
  if (::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) != 0) throwSystem(errno);
}

ControlSocketDescriptor connectTo(const std::string& path, double timeout) {
  checkPath(path);
  checkTimeout(timeout);
  ControlSocketDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) throwSystem(errno);
  // Both limits go on before connecting, because on Linux the send limit also bounds a connect
  // that waits on a full backlog.
  setTimeout(socket.get(), SO_RCVTIMEO, timeout);
  setTimeout(socket.get(), SO_SNDTIMEO, timeout);

  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());  // checkPath: fits, with the zero behind it
  // An interrupted connect is not repeated: it goes on in the background, and a
  // second call would only report that.
  if (::connect(socket.get(), reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ECONNREFUSED) throw ControlError::notRunning();
    throwSystem(error);
  }
  // Checked before the caller gets the socket, so no request byte reaches another user's program.
  checkPeer(socket.get());
  return socket;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // A send time limit that strikes (EAGAIN) is an io failure too.
      throwSystem(errno);
    }
    // send may take only part: with 60 of 100 bytes sent, the loop goes on with the last 40. The
    // time limit therefore applies to each send, not to the whole request.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace ControlSocket

std::optional<std::string> LineReader::next() {
  for (;;) {
    // start_ <= scanned_ <= buffer_.size() holds throughout. Searching from scanned_ means a long
    // line that arrives in many chunks is not searched again from its start.
    const char* from = buffer_.data() + scanned_;
    if (const void* newline = std::memchr(from, '\n', buffer_.size() - scanned_)) {
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data());
      // The newline does not count, so a line of exactly the maximum passes. The positions stay as
      // they are on this way out, so another call throws again.
      if (end - start_ > ControlClient::maximumLineLength) break;
      std::string line = buffer_.substr(start_, end - start_);
      // With "ab\ncd\n" buffered, the first call returns "ab" and sets both to 3; the second
      // returns "cd" without a receive. Bytes read ahead live only here, so one reader must serve
      // the connection throughout.
      start_ = scanned_ = end + 1;
      return line;
    }
    scanned_ = buffer_.size();
    if (buffer_.size() - start_ > ControlClient::maximumLineLength) break;
    if (eof_) {
      // For "ab\ncd" and then the end, the calls give "ab", "cd" and none, and none again from
      // then on.
      if (start_ == buffer_.size()) return std::nullopt;
      std::string line = buffer_.substr(start_);
      buffer_.clear();
      start_ = scanned_ = 0;
      return line;
    }
    // Drop the lines already returned before receiving more.
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    const std::size_t used = buffer_.size();
    buffer_.resize(used + chunkSize);
    const ssize_t received = ::recv(fd_, buffer_.data() + used, chunkSize, 0);
    // Saved before the resize below, which could change errno.
    const int error = errno;
    // Cuts the unused room off again. After a failure this leaves just the bytes held before, so a
    // partial line survives a timeout.
    buffer_.resize(used + (received > 0 ? static_cast<std::size_t>(received) : 0));
    if (received == 0) eof_ = true;
    if (received >= 0) continue;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) throw ControlError::timedOut();
    throw ControlError::io(ControlSocket::systemText(error));
  }
  throw ControlError::lineTooLong();
}

}  // namespace VabeKit
