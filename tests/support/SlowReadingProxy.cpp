#include "support/SlowReadingProxy.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "support/SocketRelay.h"

namespace testsupport {

using namespace relay;

struct SlowReadingProxy::State {
  SlowReading reading;
  // Last: it goes first, and its threads with it, while what they use is still there.
  std::optional<Relay> relay;

  // The client's bytes, `chunk` at a time with a pause after each, until the client ends
  // its side, or the connection's allowance is spent.
  void relaySlowly(int from, int to, int stop) {
    std::vector<char> buffer(reading.chunk);
    std::size_t taken = 0;
    for (;;) {
      std::size_t room = buffer.size();
      if (reading.stopReadingAfter) room = std::min(room, *reading.stopReadingAfter - taken);
      if (room == 0) {
        // A peer that stopped reading: the client's bytes stay where they are.
        await(-1, 0, stop, reading.stallLimit);
        ::shutdown(from, SHUT_RDWR);
        ::shutdown(to, SHUT_RDWR);
        return;
      }
      const ssize_t n = receive(from, buffer.data(), room, stop);
      if (n < 0) return;
      if (n == 0 || !sendAll(to, buffer.data(), static_cast<std::size_t>(n), stop)) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      taken += static_cast<std::size_t>(n);
      if (await(-1, 0, stop, reading.pause) == Ready::stop) return;
    }
  }

  // The server's bytes, as they come.
  static void relayAsTheyCome(int from, int to, int stop) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t n = receive(from, buffer.data(), buffer.size(), stop);
      if (n < 0) return;
      if (n == 0 || !sendAll(to, buffer.data(), static_cast<std::size_t>(n), stop)) {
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
  s.relay.emplace(
      upstreamPort,
      [&s](int client, int upstream) {
        return Relay::Directions{[&s, client, upstream](int stop) { s.relaySlowly(client, upstream, stop); },
                                 [client, upstream](int stop) { State::relayAsTheyCome(upstream, client, stop); }};
      },
      s.reading.receiveBuffer);
}

SlowReadingProxy::~SlowReadingProxy() = default;

int SlowReadingProxy::port() const noexcept { return state_->relay->port(); }

std::string SlowReadingProxy::origin() const { return state_->relay->origin(); }

}  // namespace testsupport
