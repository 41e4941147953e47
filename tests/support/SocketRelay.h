#pragma once
// What the test proxies on 127.0.0.1 share: the loopback address, and waits on
// sockets that end when the proxy stops (an eventfd that becomes readable).
#include <netinet/in.h>
#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/posix/FileDescriptor.h"

namespace testsupport::relay {

sockaddr_in loopback(int port);
void noDelay(int fd);

enum class Ready { fd, stop, timeout };
inline constexpr std::chrono::milliseconds forever{-1};

// Waits until `fd` is ready for `events` (no fd: only waits), the proxy stops, or `limit` passed.
Ready await(int fd, short events, int stop, std::chrono::milliseconds limit);
// Sends all of `bytes`; false when the peer went away or the proxy stops.
bool sendAll(int fd, const char* bytes, std::size_t size, int stop);
// Up to `room` bytes from `fd`: what it had, 0 at its end or on a failure, -1 when the proxy stops.
ssize_t receive(int fd, char* buffer, std::size_t room, int stop);

// A listening socket on 127.0.0.1 at an ephemeral port (`receiveBuffer` > 0: that SO_RCVBUF for
// what it accepts), and the port; throws std::system_error when it cannot.
platform::FileDescriptor listenOnLoopback(int& port, int receiveBuffer = 0);
// A connection to `port` on 127.0.0.1; not open when it cannot be made.
platform::FileDescriptor connectToLoopback(int port);
// An eventfd that becomes readable once `signal` wrote to it; throws std::system_error.
platform::FileDescriptor stopSignal();
// Makes the stop signal readable: every wait on it ends.
void signalStop(int stop);

// A relay on 127.0.0.1 in front of another server on this machine: for every connection it
// accepts it opens one to the server and runs the connection's two directions, which
// `connect` makes, each on a thread of its own. Going away, it ends every wait on its stop
// signal and joins the threads.
class Relay {
 public:
  // One direction of a connection; it returns once its work ends or `stop` is readable.
  using Direction = std::function<void(int stop)>;
  struct Directions {
    Direction toUpstream, toClient;
  };
  // Makes the two directions of a connection over its ends, which stay open as long as the relay.
  using Connect = std::function<Directions(int client, int upstream)>;

  // Listens at once (`receiveBuffer` > 0: that SO_RCVBUF for what it accepts); throws
  // std::system_error when it cannot.
  Relay(int upstreamPort, Connect connect, int receiveBuffer = 0);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const noexcept { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  struct Connection {
    platform::FileDescriptor client, upstream;
    std::thread toUpstream, toClient;
  };
  void accept();

  int upstreamPort_;
  Connect connect_;
  int port_ = 0;
  platform::FileDescriptor listener_;
  platform::FileDescriptor stop_;
  std::mutex mutex_;  // guards connections_
  std::list<Connection> connections_;
  std::thread acceptor_;
};

}  // namespace testsupport::relay
