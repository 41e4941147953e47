/*
 * Keeps a list of the sockets curl has open and sums what the kernel still holds for them. watch
 * registers the two static callbacks with this object as their data; opened adds to open_, closing
 * removes from it, and unacknowledgedBytes reads it. The list has no lock, so these must not run
 * at the same time on different threads.
 */
#include "platform/net/CurlSockets.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/net/URLError.h"

namespace platform {

void CurlSockets::watch(CURL* easy) {
  if (curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlSockets::opened) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlSockets::closing) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this) != CURLE_OK)
    throw URLError(URLError::Code::unknown, "libcurl refused an option");
}

std::int64_t CurlSockets::unacknowledgedBytes() const {
  std::int64_t total = 0;
  for (const auto socket : open_) {
    int queued = 0;
    // A socket the kernel cannot answer for adds nothing to the sum.
    if (::ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0) total += queued;
  }
  return total;
}

int CurlSockets::opened(void* self, curl_socket_t socket, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  try {
    auto& open = static_cast<CurlSockets*>(self)->open_;
    // A number seen before was closed where curl did not tell: it is this socket now.
    if (std::find(open.begin(), open.end(), socket) == open.end()) open.push_back(socket);
    return CURL_SOCKOPT_OK;
  } catch (...) {
    // An exception must not travel through curl's C code, so a failed push_back becomes an error
    // code.
    return CURL_SOCKOPT_ERROR;  // curl closes it and fails the connection
  }
}

int CurlSockets::closing(void* self, curl_socket_t socket) {
  auto& open = static_cast<CurlSockets*>(self)->open_;
  open.erase(std::remove(open.begin(), open.end(), socket), open.end());
  // This callback replaces curl's own close, so the descriptor would leak without it.
  return ::close(socket) == 0 ? 0 : 1;
}

}  // namespace platform
