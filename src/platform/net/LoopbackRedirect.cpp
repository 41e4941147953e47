/*
 * Waits on a loopback port for the browser's redirect and returns its query items. The constructor
 * binds the port, so redirectURI is valid before waitForRedirect is called. That call takes
 * connections one at a time, answers those that do not fit with an error and goes on, until a GET
 * for the expected path arrives; then it closes the listening socket, so a listener yields one
 * redirect. Sockets are waited on together with an eventfd, which a stop request makes readable.
 */
#include "platform/net/LoopbackRedirect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "platform/tasks/Task.h"
#include "platform/net/URL.h"
#include "platform/net/URLError.h"

namespace platform {
namespace {

constexpr std::size_t kLongestRequest = 16 * 1024;
// Keeps one silent connection from using up the whole time limit of the wait.
constexpr std::chrono::seconds kLongestRead{10};  // for one connection's request

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vabe</title></head>"
    "<body><p>You are signed in. You can close this window and go back to Vabe.</p></body></html>";

std::system_error systemError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

void sendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE would
    // end the process.
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away; nothing to tell it
    sent += static_cast<std::size_t>(n);
  }
}

void answer(int fd, const char* status, const std::string& body) {
  sendAll(fd, std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
}

// Polls `fd` and the wake descriptor until `fd` is readable; false when `deadline` passed.
bool waitReadable(int fd, int wake, std::chrono::steady_clock::time_point deadline, const std::stop_token& token) {
  while (true) {
    checkCancellation(token);
    // Rounded up, so 0.3 ms left becomes 1 ms; rounded down it would be 0 and count as passed too
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // The cap keeps the cast to int in range. A longer wait just goes round the loop again in
    // steps of at most a minute.
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) throw systemError("waiting for the browser");
    checkCancellation(token);
    // Accepts whatever event is reported, including a hang-up or an error, so that the caller's
    // next call on the descriptor finds out which.
    if (ready > 0 && fds[0].revents) return true;
  }
}

// The request head of one connection, or "" when it did not come whole in time.
std::string readHead(int fd, int wake, std::chrono::steady_clock::time_point deadline, const std::stop_token& token) {
  std::string head;
  char buffer[2048];
  // The earlier of the two limits holds: with 4 seconds left overall the read gets 4, with 60 left
  // it gets 10.
  deadline = std::min(deadline, std::chrono::steady_clock::now() + kLongestRead);
  // The blank line may be split between two reads, so the search covers everything gathered so
  // far. A head that reaches the size limit first is returned as it stands.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kLongestRequest) {
    if (!waitReadable(fd, wake, deadline, token)) return {};
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

}  // namespace

LoopbackRedirectListener::LoopbackRedirectListener(std::string path) : path_(std::move(path)) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw systemError("cannot make the redirect listener");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket_, 8) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The error is built before close, which may change errno. The destructor does not run when a
    // constructor throws, so the socket is closed by hand.
    const auto error = systemError("cannot listen on 127.0.0.1");
    ::close(socket_);
    throw error;
  }
  port_ = ntohs(address.sin_port);
  // Non-blocking, so the write in the stop callback cannot hold up the thread that requests the
  // stop.
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    const auto error = systemError("cannot make the redirect listener");
    ::close(socket_);
    throw error;
  }
}

LoopbackRedirectListener::~LoopbackRedirectListener() {
  if (socket_ >= 0) ::close(socket_);
  if (wake_ >= 0) ::close(wake_);
}

std::string LoopbackRedirectListener::redirectURI() const {
  return "http://127.0.0.1:" + std::to_string(port_) + path_;
}

std::map<std::string, std::string> LoopbackRedirectListener::waitForRedirect(std::chrono::milliseconds timeLimit,
                                                                           std::stop_token token) {
  // A timeout leaves the socket open and a later call may wait again; a redirect already taken
  // does not.
  if (socket_ < 0) throw std::logic_error("the redirect listener has taken its redirect already");
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  // Runs at once if the stop was requested before this line. Its destructor waits for a callback
  // running on another thread, so wake_ is not used after this function has returned.
  std::stop_callback onStop(token, [this] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
  });
  while (true) {
    if (!waitReadable(socket_, wake_, deadline, token))
      throw URLError(URLError::Code::timedOut, "no redirect came from the browser in time");
    // The descriptor closes at the end of each pass, be it by continue, return or exception.
    Descriptor connection{::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC)};
    if (connection.fd < 0) continue;  // the browser gave up on that connection
    const std::string head = readHead(connection.fd, wake_, deadline, token);
    // "GET /callback?code=...&state=... HTTP/1.1"
    const auto lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const auto firstSpace = line.find(' ');
    // In "GET /callback?code=a HTTP/1.1" the spaces are at 3 and 20, so the target starts at 4 and
    // has 20 - 3 - 1 = 16 characters. An empty head has no spaces and gets the 400 below.
    const auto secondSpace = line.find(' ', firstSpace == std::string::npos ? 0 : firstSpace + 1);
    if (lineEnd == std::string::npos || firstSpace == std::string::npos || secondSpace == std::string::npos) {
      answer(connection.fd, "400 Bad Request", "");
      continue;
    }
    const std::string method = line.substr(0, firstSpace);
    const std::string target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const auto question = target.find('?');
    // Without a question mark the position is npos and the whole target is the path.
    const std::string path = target.substr(0, question);
    if (method != "GET" || path != path_) {
      answer(connection.fd, "404 Not Found", "");
      continue;
    }
    answer(connection.fd, "200 OK", kPage);
    ::close(socket_);
    // Marks the redirect as taken and keeps the destructor from closing a number that may by then
    // belong to another descriptor.
    socket_ = -1;
    return queryItems(question == std::string::npos ? std::string() : target.substr(question + 1));
  }
}

std::map<std::string, std::string> queryItems(const std::string& query) {
  std::map<std::string, std::string> items;
  const auto decoded = [](std::string text) {
    for (char& c : text)
      if (c == '+') c = ' ';
    // Plus signs are replaced before the percent decoding, so an encoded plus, %2B, is not
    // mistaken for a space.
    return percentDecode(text);
  };
  std::size_t start = 0;
  // The last item sets end to the size and start to one past it, which ends the loop; an empty
  // query makes one pass and adds nothing.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(start, end - start);
    if (!item.empty()) {
      const auto equals = item.find('=');
      // Splitting comes before decoding, so an encoded "&" or "=" stays part of its name or value.
      // emplace keeps the first of two equal names: "a=1&a=2" gives 1. A name without "=" gets an
      // empty value.
      items.emplace(decoded(item.substr(0, equals)),
                    equals == std::string::npos ? std::string() : decoded(item.substr(equals + 1)));
    }
    start = end + 1;
  }
  return items;
}

}  // namespace platform
