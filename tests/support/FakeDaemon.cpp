/*
 * Serves a Unix socket with one accepting thread and one thread per connection, each reading a
 * single request line and playing back the reply scripted for its `op`. A subscribing connection
 * then stays open in a shared list, through which pushes and floods reach it from other threads.
 * `mutex_` guards the scripts, the records and the lists, while each subscriber's `sendLock`
 * guards its descriptor; the two are not held together, so a slow client does not block the shared
 * state. Waits in poll also watch a stop pipe, which lets the destructor end them early.
 */
#include "support/FakeDaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/posix/PrivateTemporaryFolder.h"

namespace testsupport {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path must be shorter than the field, so that the zeroed structure still ends it with a
  // null byte.
  if (text.size() >= sizeof address.sun_path) throw std::invalid_argument("socket path too long for the fake daemon");
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

int boundSocket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  const sockaddr_un address = addressOf(path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may change errno, and `fail` reports errno, so bind's error is kept across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    fail("bind");
  }
  return fd;
}

// Sends every byte; false once the client has gone.
bool sendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would
    // end the test. A send may take only part of the bytes, hence the loop.
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

// An open subscription. Only its connection's thread closes the descriptor, and
// only under `sendLock`, so a push never writes to a reused number.
struct FakeDaemon::Subscriber {
  int fd;
  std::mutex sendLock;
  bool closed = false;

  bool send(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(sendLock);
    return !closed && sendAll(fd, bytes);
  }
  // Only shuts the connection down: its own thread then reads end of stream, leaves the list and
  // closes the descriptor.
  void shutdown() {
    std::lock_guard<std::mutex> guard(sendLock);
    if (!closed) ::shutdown(fd, SHUT_RDWR);
  }
};

FakeDaemonReply FakeDaemonReply::answer(const std::string& line) { return {{line + "\n"}, {}, Then::close}; }

FakeDaemonReply FakeDaemonReply::result(const nlohmann::json& result) {
  return answer(nlohmann::json{{"ok", true}, {"result", result}}.dump());
}

FakeDaemonReply FakeDaemonReply::refusal(const std::string& reason) {
  return answer(nlohmann::json{{"ok", false}, {"error", reason}}.dump());
}

FakeDaemonReply FakeDaemonReply::bytes(std::string raw) { return {{std::move(raw)}, {}, Then::close}; }

FakeDaemonReply FakeDaemonReply::inPieces(const std::string& line, std::size_t pieces,
                                          std::chrono::milliseconds pause) {
  const std::string all = line + "\n";
  FakeDaemonReply reply{{}, pause, Then::close};
  // The division rounds down, so a remainder makes further writes: 10 bytes in 3 pieces gives size
  // 3 and four writes of 3, 3, 3 and 1. The size is at least 1, which keeps the loop moving when
  // more pieces are asked for than there are bytes.
  const std::size_t size = std::max<std::size_t>(1, all.size() / std::max<std::size_t>(pieces, 1));
  for (std::size_t at = 0; at < all.size(); at += size) reply.writes.push_back(all.substr(at, size));
  return reply;
}

FakeDaemonReply FakeDaemonReply::hang() { return {{}, {}, Then::hang}; }

FakeDaemonReply FakeDaemonReply::closeWithoutAnswer() { return {{}, {}, Then::close}; }

FakeDaemonReply FakeDaemonReply::subscribed(const std::vector<std::string>& firstEvents) {
  // The answer and the first events go out as one write, so a client may receive them in a single
  // read and must split the lines itself.
  std::string all = R"({"ok":true,"result":{"subscribed":true}})"
                    "\n";
  for (const auto& event : firstEvents) all += event + "\n";
  return {{all}, {}, Then::subscribe};
}

FakeDaemon::FakeDaemon() {
  ownFolder_ = platform::makePrivateTemporaryFolder("vabed-");
  socketPath_ = *ownFolder_ / "vabed.sock";
  listen();
}

FakeDaemon::FakeDaemon(std::filesystem::path socketPath) : socketPath_(std::move(socketPath)) { listen(); }

// The socket is listening before the thread starts, so a client can connect as soon as the
// constructor returns.
void FakeDaemon::listen() {
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) fail("pipe2");
  listenFd_ = boundSocket(socketPath_);
  if (::listen(listenFd_, 64) != 0) fail("listen");
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeDaemon::~FakeDaemon() {
  stopFlood();
  // Every wait polls the pipe's reading end, which stays readable from now on.
  const char stop = 's';
  [[maybe_unused]] ssize_t ignored = ::write(stopPipe_[1], &stop, 1);
  for (const auto& subscriber : subscribers()) subscriber->shutdown();
  // The accepting thread must end before the connections are collected, or it could add one that
  // nobody joins. They are joined without `mutex_`, which they need to finish, and the pipe is
  // closed only after every thread that polls it has ended.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  std::error_code error;
  std::filesystem::remove(socketPath_, error);
  if (ownFolder_) std::filesystem::remove_all(*ownFolder_, error);
}

void FakeDaemon::script(const std::string& op, FakeDaemonReply reply) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Replaces any earlier reply for this `op`; a request already looked up keeps its own copy.
  scripts_[op] = std::move(reply);
}

void FakeDaemon::refuseToRead() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Read once at the start of each connection, so those already past that point are served as
  // usual.
  refuseToRead_ = true;
}

std::vector<std::string> FakeDaemon::requestLines() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requestLines_;
}

// False means stop, a failed poll, or no data in time on a real `fd`. With `fd` -1 only the pipe
// is polled and running out of time gives true, which makes this a pause that stopping can cut
// short.
bool FakeDaemon::waitReadable(int fd, int milliseconds) const {
  pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, fd >= 0 ? 2 : 1, milliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[0].revents != 0) return false;
    return ready > 0 || fd < 0;
  }
}

bool FakeDaemon::pauseFor(std::chrono::milliseconds pause) const {
  if (pause.count() <= 0) return true;
  return waitReadable(-1, static_cast<int>(pause.count()));
}

void FakeDaemon::holdUntilClientGoes(int fd) const {
  char scratch[4096];
  while (waitReadable(fd, -1)) {
    // What the client sends is read and thrown away, so that the end of its stream can be seen
    // behind it.
    const ssize_t got = ::recv(fd, scratch, sizeof scratch, 0);
    if (got == 0 || (got < 0 && errno != EINTR)) return;
  }
}

void FakeDaemon::acceptLoop() {
  while (waitReadable(listenFd_, -1)) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that stops reading must not hold a push for ever.
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::lock_guard<std::mutex> guard(mutex_);
    // Finished threads stay in the list until the destructor joins them.
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeDaemon::serve(int fd) {
  bool refuse;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    refuse = refuseToRead_;
  }
  if (refuse) {
    ::shutdown(fd, SHUT_RD);
    // The connection stays open for a minute or until the daemon stops, its reading side shut.
    pauseFor(std::chrono::milliseconds(60'000));
    ::close(fd);
    return;
  }

  // The request line, up to and with its newline.
  std::string line;
  char byte;
  // Reads a byte at a time so nothing past the newline is consumed. If the client closes early,
  // the partial line is still recorded and answered.
  while (line.empty() || line.back() != '\n') {
    if (!waitReadable(fd, -1)) break;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line += byte;
  }
  std::string op;
  // With exceptions off, bad JSON gives a discarded value that is no object, so `op` stays empty.
  if (auto request = nlohmann::json::parse(line, nullptr, false); request.is_object()) {
    if (auto found = request.find("op"); found != request.end() && found->is_string()) op = *found;
  }

  FakeDaemonReply reply;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    requestLines_.push_back(line);
    // Scripts come first, so a test can override even the built-in answer to `subscribe`.
    if (auto found = scripts_.find(op); found != scripts_.end()) reply = found->second;
    else if (op == "subscribe") reply = FakeDaemonReply::subscribed();
    else reply = FakeDaemonReply::refusal("unknown op");
  }
  changed_.notify_all();

  bool going = true;
  for (std::size_t i = 0; i < reply.writes.size() && going; ++i) {
    // The pause falls between writes, not before the first: three writes have two pauses.
    if (i > 0) going = pauseFor(reply.pause);
    if (going) going = sendAll(fd, reply.writes[i]);
  }

  if (going && reply.then == FakeDaemonReply::Then::subscribe) {
    // Listed only after its answer is sent, so a pushed event cannot overtake that answer.
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->fd = fd;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      subscribers_.push_back(subscriber);
    }
    changed_.notify_all();
    holdUntilClientGoes(fd);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Leaves the list before closing. A push that copied the list earlier still holds the
      // subscriber, and finds `closed` set.
      std::erase(subscribers_, subscriber);
    }
    {
      std::lock_guard<std::mutex> guard(subscriber->sendLock);
      subscriber->closed = true;
      ::close(fd);
    }
    changed_.notify_all();
    return;
  }
  if (going && reply.then == FakeDaemonReply::Then::hang) holdUntilClientGoes(fd);
  ::close(fd);
}

std::vector<std::shared_ptr<FakeDaemon::Subscriber>> FakeDaemon::subscribers() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Gives a copy, so callers send without `mutex_`; the shared pointers keep each entry alive
  // after its connection ends.
  return subscribers_;
}

bool FakeDaemon::waitForSubscribers(std::size_t count, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> guard(mutex_);
  return changed_.wait_for(guard, limit, [&] { return subscribers_.size() >= count; });
}

std::size_t FakeDaemon::openSubscribers() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return subscribers_.size();
}

void FakeDaemon::push(const std::string& line) { pushBytes(line + "\n"); }

void FakeDaemon::pushBytes(const std::string& bytes) {
  for (const auto& subscriber : subscribers()) subscriber->send(bytes);
}

void FakeDaemon::endStreams() {
  // Returns before the connections have left the list; waitUntilNoSubscribers waits for that.
  for (const auto& subscriber : subscribers()) subscriber->shutdown();
}

bool FakeDaemon::waitUntilNoSubscribers(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> guard(mutex_);
  return changed_.wait_for(guard, limit, [&] { return subscribers_.empty(); });
}

void FakeDaemon::startFlood(const std::string& line) {
  // Joins any earlier flood, even one that ended by itself: assigning over a joinable std::thread
  // ends the process.
  stopFlood();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    flooding_ = true;
    flooded_ = 0;
  }
  floodThread_ = std::thread([this, bytes = line + "\n"] {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        // The flood ends once nobody is subscribed, so wait for a subscriber before starting it.
        if (!flooding_ || subscribers_.empty()) return;
      }
      std::size_t sent = 0;
      // Counts lines per subscriber: five rounds to two subscribers add 10.
      for (const auto& subscriber : subscribers()) sent += subscriber->send(bytes) ? 1 : 0;
      std::lock_guard<std::mutex> guard(mutex_);
      flooded_ += sent;
    }
  });
}

std::size_t FakeDaemon::stopFlood() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    flooding_ = false;
  }
  // Joined without `mutex_`, which the flood takes every round. The count stays until the next
  // flood, so calling again gives the same number.
  if (floodThread_.joinable()) floodThread_.join();
  std::lock_guard<std::mutex> guard(mutex_);
  return flooded_;
}

// Connecting to the file left behind is refused, as nothing listens on it any more.
void FakeDaemon::makeStaleSocket(const std::filesystem::path& path) {
  // Bound and listened on once, then closed without removing the file.
  const int fd = boundSocket(path);
  ::listen(fd, 1);
  ::close(fd);
}

}  // namespace testsupport
