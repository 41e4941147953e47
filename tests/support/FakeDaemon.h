#pragma once
// A fake vabed for tests: a real Unix-domain socket in a private temporary
// folder, answering each request line with what the test scripted for its op,
// keeping subscriptions open and pushing events to them on command, and
// recording every raw request line.
//
// Each connection runs on a thread of its own, so a subscription can stay open
// while requests come in. Everything stops, and the folder goes, with the value.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// What the daemon does on one connection once it has read the request line.
struct FakeDaemonReply {
  enum class Then {
    close,      // close the connection
    hang,       // keep it open, writing nothing more, until the client goes
    subscribe,  // keep it open as a subscription that `push` writes to
  };
  std::vector<std::string> writes;  // each sent by one send call, in order
  std::chrono::milliseconds pause{0};  // between two writes
  Then then = Then::close;

  static FakeDaemonReply answer(const std::string& line);   // the line and a newline
  static FakeDaemonReply result(const nlohmann::json& result);  // {"ok":true,"result":...}
  static FakeDaemonReply refusal(const std::string& reason);    // {"error":...,"ok":false}
  static FakeDaemonReply bytes(std::string raw);            // exactly these bytes, no newline added
  // The line and a newline cut into `pieces` sends, `pause` apart.
  static FakeDaemonReply inPieces(const std::string& line, std::size_t pieces, std::chrono::milliseconds pause);
  static FakeDaemonReply hang();
  static FakeDaemonReply closeWithoutAnswer();
  // The subscribe answer and `firstEvents` (each with its newline) in one send;
  // then the connection stays a subscription.
  static FakeDaemonReply subscribed(const std::vector<std::string>& firstEvents = {});
};

class FakeDaemon {
 public:
  // Listens on "vabed.sock" in a private temporary folder of its own.
  FakeDaemon();
  // Listens on `socketPath`, whose folder must exist; the socket file is removed at the end.
  explicit FakeDaemon(std::filesystem::path socketPath);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  const std::filesystem::path& socketPath() const noexcept { return socketPath_; }

  // How every later request of `op` is answered. Unscripted, "subscribe" gets
  // FakeDaemonReply::subscribed() and any other op a refusal "unknown op".
  void script(const std::string& op, FakeDaemonReply reply);
  // From now on each connection is shut for reading as soon as it is accepted,
  // so the client's writes fail; nothing is answered.
  void refuseToRead();

  // Every request line received, as raw bytes with its newline (a line cut
  // short by the end of the stream lacks it).
  std::vector<std::string> requestLines() const;

  // Subscriptions.
  bool waitForSubscribers(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60));
  std::size_t openSubscribers() const;
  // Sends `line` and a newline (one send) to every open subscription.
  void push(const std::string& line);
  void pushBytes(const std::string& bytes);
  // Ends the stream of every open subscription.
  void endStreams();
  // Waits until no subscription is open any more (each saw its client go or its stream end).
  bool waitUntilNoSubscribers(std::chrono::seconds limit = std::chrono::seconds(60));
  // Pushes `line` to every subscription as fast as it can, on a thread of its
  // own, until no subscription is open or stopFlood is called. Gives how many
  // lines went out in all once stopped.
  void startFlood(const std::string& line);
  std::size_t stopFlood();

  // Leaves a socket file at `path` that nobody listens on.
  static void makeStaleSocket(const std::filesystem::path& path);

 private:
  struct Subscriber;
  void listen();
  void acceptLoop();
  void serve(int fd);
  bool waitReadable(int fd, int milliseconds) const;  // false when stopping
  bool pauseFor(std::chrono::milliseconds pause) const;
  void holdUntilClientGoes(int fd) const;
  std::vector<std::shared_ptr<Subscriber>> subscribers() const;

  std::optional<std::filesystem::path> ownFolder_;
  std::filesystem::path socketPath_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, FakeDaemonReply> scripts_;
  bool refuseToRead_ = false;
  std::vector<std::string> requestLines_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  std::vector<std::thread> connections_;

  std::thread acceptThread_;
  std::thread floodThread_;
  bool flooding_ = false;
  std::size_t flooded_ = 0;
};

}  // namespace testsupport
