#pragma once
// A TCP relay on 127.0.0.1 in front of another server on this machine, that reads what
// clients send slowly: `chunk` bytes, then a pause, and so on. An upload through it keeps
// moving at a steady trickle while the rest of its bytes wait in the client's own buffers,
// as on a slow uplink. With `stopReadingAfter` it takes that many bytes of a connection and
// then reads nothing more, as a peer that stopped reading. Its receive buffer is small, so
// that little hides on its side of the connection. Answers flow back unpaced.
//
//   testsupport::FakeDriveEndpoint drive;
//   testsupport::SlowReadingProxy proxy(drive.port(), {.chunk = 4096, .pause = 75ms});
//   client endpoint: proxy.origin() + "/s3"
//
// Every wait is bounded: a connection that stopped reading closes by itself after
// `stallLimit`, and the proxy closes everything when it goes away.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

struct SlowReading {
  std::size_t chunk = 4096;                     // bytes taken from a client at a time
  std::chrono::milliseconds pause{50};          // between two takes
  std::optional<std::size_t> stopReadingAfter;  // bytes of a connection, then nothing more
  std::chrono::milliseconds stallLimit{30000};  // how long a connection that stopped reading stays open
  int receiveBuffer = 4096;                     // SO_RCVBUF asked for the client side (the kernel doubles it)
};

class SlowReadingProxy {
 public:
  // Listens at once; throws std::system_error when it cannot.
  SlowReadingProxy(int upstreamPort, SlowReading reading);
  ~SlowReadingProxy();  // closes every connection and waits for its threads
  SlowReadingProxy(const SlowReadingProxy&) = delete;
  SlowReadingProxy& operator=(const SlowReadingProxy&) = delete;

  int port() const noexcept;
  std::string origin() const;  // "http://127.0.0.1:<port>"

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace testsupport
