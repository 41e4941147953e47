#include "support/SlowReadingProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/posix/FileDescriptor.h"

namespace testsupport {
namespace {

using platform::FileDescriptor;
using std::chrono::milliseconds;

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void noDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

enum class Ready { fd, stop, timeout };

// Waits until `fd` is ready for `events` (no fd: only waits), the proxy stops, or `limit` passed.
Ready await(int fd, short events, int stop, milliseconds limit) {
  pollfd fds[2] = {{stop, POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    const int n = ::poll(fds, fd >= 0 ? 2 : 1, limit.count() < 0 ? -1 : static_cast<int>(limit.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[0].revents) return Ready::stop;
    if (n == 0) return Ready::timeout;
    return Ready::fd;
  }
}

constexpr milliseconds forever{-1};

// Sends all of `bytes`; false when the peer went away or the proxy stops.
bool sendAll(int fd, const char* bytes, std::size_t size, int stop) {
  while (size > 0) {
    if (await(fd, POLLOUT, stop, forever) != Ready::fd) return false;
    const ssize_t n = ::send(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Up to `room` bytes from `fd`: what it had, 0 at its end or on a failure, -1 when the proxy stops.
ssize_t receive(int fd, char* buffer, std::size_t room, int stop) {
  for (;;) {
    if (await(fd, POLLIN, stop, forever) != Ready::fd) return -1;
    const ssize_t n = ::recv(fd, buffer, room, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return std::max<ssize_t>(n, 0);
  }
}

}  // namespace

struct SlowReadingProxy::State {
  SlowReading reading;
  int upstreamPort = 0;
  int port = 0;
  FileDescriptor listener;
  FileDescriptor stop;  // an eventfd, readable once the proxy stops

  struct Connection {
    FileDescriptor client, upstream;
    std::thread toUpstream, toClient;
  };
  std::mutex mutex;  // guards connections
  std::list<Connection> connections;
  std::thread acceptor;

  void accept() {
    for (;;) {
      if (await(listener.get(), POLLIN, stop.get(), forever) != Ready::fd) return;
      FileDescriptor client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.isOpen()) continue;
      FileDescriptor upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      const auto to = loopback(upstreamPort);
      if (!upstream.isOpen() || ::connect(upstream.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        continue;  // the client sees its connection closed
      noDelay(client.get());
      noDelay(upstream.get());
      std::lock_guard guard(mutex);
      auto& connection = connections.emplace_back();
      connection.client = std::move(client);
      connection.upstream = std::move(upstream);
      connection.toUpstream = std::thread([this, &connection] { relaySlowly(connection); });
      connection.toClient = std::thread([this, &connection] { relay(connection.upstream.get(), connection.client.get()); });
    }
  }

  // The client's bytes, `chunk` at a time with a pause after each, until the client ends
  // its side, or the connection's allowance is spent.
  void relaySlowly(Connection& connection) {
    const int from = connection.client.get(), to = connection.upstream.get();
    std::vector<char> buffer(reading.chunk);
    std::size_t taken = 0;
    for (;;) {
      std::size_t room = buffer.size();
      if (reading.stopReadingAfter) room = std::min(room, *reading.stopReadingAfter - taken);
      if (room == 0) {
        // A peer that stopped reading: the client's bytes stay where they are.
        await(-1, 0, stop.get(), reading.stallLimit);
        ::shutdown(from, SHUT_RDWR);
        ::shutdown(to, SHUT_RDWR);
        return;
      }
      const ssize_t n = receive(from, buffer.data(), room, stop.get());
      if (n < 0) return;
      if (n == 0 || !sendAll(to, buffer.data(), static_cast<std::size_t>(n), stop.get())) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      taken += static_cast<std::size_t>(n);
      if (await(-1, 0, stop.get(), reading.pause) == Ready::stop) return;
    }
  }

  // The server's bytes, as they come.
  void relay(int from, int to) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t n = receive(from, buffer.data(), buffer.size(), stop.get());
      if (n < 0) return;
      if (n == 0 || !sendAll(to, buffer.data(), static_cast<std::size_t>(n), stop.get())) {
        ::shutdown(to, SHUT_WR);
        return;
      }
    }
  }
};

SlowReadingProxy::SlowReadingProxy(int upstreamPort, SlowReading reading) : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.reading = reading;
  s.reading.chunk = std::max<std::size_t>(s.reading.chunk, 1);
  s.upstreamPort = upstreamPort;
  s.stop.reset(::eventfd(0, EFD_CLOEXEC));
  if (!s.stop.isOpen()) fail("eventfd");
  s.listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.listener.isOpen()) fail("socket");
  // Set before listening, so that accepted connections have it from their first byte,
  // window included.
  if (::setsockopt(s.listener.get(), SOL_SOCKET, SO_RCVBUF, &s.reading.receiveBuffer, sizeof s.reading.receiveBuffer) != 0)
    fail("SO_RCVBUF");
  auto address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(s.listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(s.listener.get(), 16) != 0) fail("listen");
  if (::getsockname(s.listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
  s.port = ntohs(address.sin_port);
  s.acceptor = std::thread([&s] { s.accept(); });
}

SlowReadingProxy::~SlowReadingProxy() {
  auto& s = *state_;
  const std::uint64_t one = 1;
  if (::write(s.stop.get(), &one, sizeof one) != sizeof one) std::terminate();  // nothing could end the threads
  s.acceptor.join();
  for (auto& connection : s.connections) {
    connection.toUpstream.join();
    connection.toClient.join();
  }
}

int SlowReadingProxy::port() const noexcept { return state_->port; }

std::string SlowReadingProxy::origin() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

}  // namespace testsupport
