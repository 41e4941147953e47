#pragma once
// What the test proxies on 127.0.0.1 share: the loopback address, and waits on
// sockets that end when the proxy stops (an eventfd that becomes readable).
#include <netinet/in.h>
#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>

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

}  // namespace testsupport::relay
