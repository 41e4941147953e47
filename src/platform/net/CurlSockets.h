#pragma once
// The sockets that one curl easy handle has open, through the multi handle it always runs
// in, so that an exchange can tell the bytes that reached the peer from those still waiting
// in this machine's send queues. curl counts a byte as sent once the kernel took it, and
// the kernel may hold megabytes of a slow upload before they leave.
//
// The sockets are learnt from curl's own callbacks (CURLOPT_SOCKOPTFUNCTION as curl opens
// one, CURLOPT_CLOSESOCKETFUNCTION as it closes one), so a connection that a later exchange
// reuses is still known. No socket of another handle is ever among them.
#include <curl/curl.h>

#include <cstdint>
#include <vector>

namespace platform {

class CurlSockets {
 public:
  CurlSockets() = default;
  CurlSockets(const CurlSockets&) = delete;
  CurlSockets& operator=(const CurlSockets&) = delete;

  // Sets the callbacks on `easy` for its next exchange (curl_easy_reset clears them). A
  // connection keeps the close callback it was opened with for as long as it lives, even
  // after the reset: so this object must outlive every connection of the handle, that is
  // its multi handle's cleanup.
  void watch(CURL* easy);

  // Bytes written into these sockets that their peers have not yet acknowledged (the
  // kernel's SIOCOUTQ): what was sent and not yet taken, including what is still queued.
  // Connections that wait for reuse hold none once their exchanges ended.
  std::int64_t unacknowledgedBytes() const;

 private:
  static int opened(void* self, curl_socket_t socket, curlsocktype purpose);
  static int closing(void* self, curl_socket_t socket);

  std::vector<curl_socket_t> open_;
};

}  // namespace platform
