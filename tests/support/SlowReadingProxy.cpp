#include "support/SlowReadingProxy.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/FileDescriptor.h"
#include "support/SocketRelay.h"

namespace testsupport {

using platform::FileDescriptor;
using namespace relay;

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
      FileDescriptor upstream = connectToLoopback(upstreamPort);
      if (!upstream.isOpen()) continue;  // the client sees its connection closed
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
  s.stop = stopSignal();
  s.listener = listenOnLoopback(s.port, s.reading.receiveBuffer);
  s.acceptor = std::thread([&s] { s.accept(); });
}

SlowReadingProxy::~SlowReadingProxy() {
  auto& s = *state_;
  signalStop(s.stop.get());
  s.acceptor.join();
  for (auto& connection : s.connections) {
    connection.toUpstream.join();
    connection.toClient.join();
  }
}

int SlowReadingProxy::port() const noexcept { return state_->port; }

std::string SlowReadingProxy::origin() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

}  // namespace testsupport
