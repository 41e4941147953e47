#pragma once
// The app's side of the daemon's control socket (vabed.sock, a Unix-domain
// stream socket in the configuration folder).
//
// A request opens a connection, writes one request line, reads one answer line
// and closes. A subscription keeps its connection and hands every event line to
// a callback on a thread of its own until the daemon ends the stream or the app
// closes it. A receive that fails ends the stream too; the subscription keeps its
// error for the app to show (see ControlSubscription::failure).
//
// Every socket is close-on-exec (the app starts the daemon and a login shell,
// which must not inherit it), no send ever raises SIGPIPE, and the peer must
// run as the current user: a socket someone else made could feed forged
// approval cards whose decisions go out with the user's session.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "VabeKit/daemon/ControlProtocol.h"
#include "VabeKit/daemon/ControlProtocolEvents.h"
#include "VabeKit/daemon/ControlProtocolResults.h"

namespace VabeKit {

class ControlSubscription;

class ControlClient {
 public:
  // The result of the subscribe request; its value is not examined.
  struct Subscribed {
    bool subscribed = false;
    static Subscribed fromJSON(const nlohmann::json& value);
    bool operator==(const Subscribed&) const = default;
  };

  using EventHandler = std::function<void(const ControlEvent&)>;
  using CloseHandler = std::function<void()>;

  // The longest socket path, in UTF-8 bytes.
  static constexpr std::size_t maximumPathLength = 103;
  // The longest answer or event line, in bytes.
  static constexpr std::size_t maximumLineLength = 16 * 1024 * 1024;
  // The full name of a subscription's thread; the kernel keeps its first 15 bytes.
  static constexpr const char* subscriptionThreadName = "vabed-subscription";

  explicit ControlClient(std::string socketPath) : socketPath_(std::move(socketPath)) {}
  const std::string& socketPath() const noexcept { return socketPath_; }

  // Sends `request` and reads its answer's result into T (see decodeControlAnswer).
  // `timeout` limits each single send and receive, in seconds; 0 means no limit.
  // Stopping `stop` ends the wait and throws platform::CancellationError.
  // Throws ControlError.
  template <class T>
  T request(const ControlRequest& request, double timeout, std::stop_token stop = {}) const {
    return decodeControlAnswer<T>(answerLine(request, timeout, std::move(stop)));
  }

  // The answer line of `request`, not yet decoded; as `request` otherwise.
  std::string answerLine(const ControlRequest& request, double timeout, std::stop_token stop = {}) const;

  // Opens a subscription: sends the subscribe request and reads its answer
  // (within `timeout`, as a request), then hands every event to `onEvent` on the
  // subscription's thread and, once the stream ends, calls `onClose` there once.
  // No callback runs when this throws. An exception a callback throws is logged
  // and the subscription goes on. Throws ControlError, or CancellationError when
  // `stop` is stopped before the answer arrives.
  std::shared_ptr<ControlSubscription> subscribe(double timeout, EventHandler onEvent, CloseHandler onClose,
                                                 std::stop_token stop = {}) const;

 private:
  std::string socketPath_;
};

// One open subscription. Releasing the handle does not close it: its thread
// keeps it until the stream ends.
class ControlSubscription : public std::enable_shared_from_this<ControlSubscription> {
 public:
  ~ControlSubscription();
  ControlSubscription(const ControlSubscription&) = delete;
  ControlSubscription& operator=(const ControlSubscription&) = delete;

  // Ends the stream from this side: the thread sees its end, closes the socket
  // and calls onClose. Safe from any thread, also from inside onEvent, any
  // number of times.
  void close();

  // Waits until onClose has returned. Call it from a thread other than the
  // subscription's own; the app calls it before it tears down what its
  // callbacks use.
  void waitUntilClosed();
  // Whether onClose has returned.
  bool isClosed() const;
  // What ended the stream when a receive failed (a line longer than maximumLineLength:
  // ControlError::lineTooLong()); none when the daemon ended it or close() did. Set
  // before onClose is called.
  std::optional<ControlError> failure() const;

 private:
  friend class ControlClient;
  struct Reader;
  explicit ControlSubscription(int fd);
  void run(std::unique_ptr<Reader> reader);  // the thread's loop

  mutable std::mutex lock_;  // guards fd_, finished_ and failure_
  std::optional<int> fd_;
  bool finished_ = false;
  std::optional<ControlError> failure_;
  bool closing_ = false;  // close() was called
  std::condition_variable finishedChanged_;
};

}  // namespace VabeKit
