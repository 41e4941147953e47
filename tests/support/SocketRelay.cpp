#include "support/SocketRelay.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>
#include <utility>

namespace testsupport::relay {
namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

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

Ready await(int fd, short events, int stop, std::chrono::milliseconds limit) {
  pollfd fds[2] = {{stop, POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    const int n = ::poll(fds, fd >= 0 ? 2 : 1, limit.count() < 0 ? -1 : static_cast<int>(limit.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[0].revents) return Ready::stop;
    if (n == 0) return Ready::timeout;
    return Ready::fd;
  }
}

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

ssize_t receive(int fd, char* buffer, std::size_t room, int stop) {
  for (;;) {
    if (await(fd, POLLIN, stop, forever) != Ready::fd) return -1;
    const ssize_t n = ::recv(fd, buffer, room, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return std::max<ssize_t>(n, 0);
  }
}

platform::FileDescriptor listenOnLoopback(int& port, int receiveBuffer) {
  platform::FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.isOpen()) fail("socket");
  // Set before listening, so that accepted connections have it from their first byte, window included.
  if (receiveBuffer > 0 &&
      ::setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0)
    fail("SO_RCVBUF");
  auto address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listener.get(), 16) != 0) fail("listen");
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
  port = ntohs(address.sin_port);
  return listener;
}

platform::FileDescriptor connectToLoopback(int port) {
  platform::FileDescriptor connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto to = loopback(port);
  if (connection.isOpen() && ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    connection.reset(-1);
  return connection;
}

platform::FileDescriptor stopSignal() {
  platform::FileDescriptor stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop.isOpen()) fail("eventfd");
  return stop;
}

void signalStop(int stop) {
  const std::uint64_t one = 1;
  if (::write(stop, &one, sizeof one) != sizeof one) std::terminate();  // nothing could end the threads
}

Relay::Relay(int upstreamPort, Connect connect, int receiveBuffer)
    : upstreamPort_(upstreamPort),
      connect_(std::move(connect)),
      listener_(listenOnLoopback(port_, receiveBuffer)),
      stop_(stopSignal()),
      acceptor_([this] { accept(); }) {}

Relay::~Relay() {
  signalStop(stop_.get());
  acceptor_.join();
  for (auto& connection : connections_) {
    connection.toUpstream.join();
    connection.toClient.join();
  }
}

void Relay::accept() {
  for (;;) {
    if (await(listener_.get(), POLLIN, stop_.get(), forever) != Ready::fd) return;
    platform::FileDescriptor client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.isOpen()) continue;
    platform::FileDescriptor upstream = connectToLoopback(upstreamPort_);
    if (!upstream.isOpen()) continue;  // the client sees its connection closed
    noDelay(client.get());
    noDelay(upstream.get());
    const Directions directions = connect_(client.get(), upstream.get());
    std::lock_guard guard(mutex_);
    auto& connection = connections_.emplace_back();
    connection.client = std::move(client);
    connection.upstream = std::move(upstream);
    connection.toUpstream = std::thread([run = directions.toUpstream, stop = stop_.get()] { run(stop); });
    connection.toClient = std::thread([run = directions.toClient, stop = stop_.get()] { run(stop); });
  }
}

}  // namespace testsupport::relay
