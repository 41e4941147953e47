#pragma once
// A TCP relay on 127.0.0.1 in front of another server on this machine that reads just
// enough HTTP/1.1 to tell the requests on a connection apart. It forwards every request
// whole, and holds back the answer to those it is told to hold, once the server has
// given it, until the test releases it or the client cuts the connection (the answer is
// then dropped). So a test sees a request the server carried out while its client waits
// for the answer in vain, as when a network loses an answer.
//
//   testsupport::FakeDriveEndpoint drive;
//   testsupport::HoldingProxy proxy(drive.port());
//   proxy.holdAnswersTo("PUT", "/s3/docs/a.txt");
//   client endpoint: proxy.origin() + "/s3"
//
// Every wait is bounded by the proxy's life: it closes everything when it goes away.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace testsupport {

class HoldingProxy {
 public:
  // Listens at once; throws std::system_error when it cannot.
  explicit HoldingProxy(int upstreamPort);
  ~HoldingProxy();  // closes every connection and waits for its threads
  HoldingProxy(const HoldingProxy&) = delete;
  HoldingProxy& operator=(const HoldingProxy&) = delete;

  int port() const noexcept;
  std::string origin() const;  // "http://127.0.0.1:<port>"

  // From now on, holds the answers to the requests of `method` whose target (path and
  // query, as sent) starts with `targetPrefix`; "" for the method takes any.
  void holdAnswersTo(std::string method, std::string targetPrefix);
  // Waits until `count` answers are held (the server gave them), up to `timeout`.
  bool waitForHeld(std::size_t count, std::chrono::milliseconds timeout);
  // Answers held so far, released or dropped ones included.
  std::size_t held() const;
  // Lets every held answer go on to its client, and forgets what to hold: holds no more
  // until told again.
  void release();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace testsupport
