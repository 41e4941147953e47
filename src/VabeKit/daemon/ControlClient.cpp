#include "VabeKit/daemon/ControlClient.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>
#include <system_error>
#include <thread>

#include "VabeKit/JSONShape.h"
#include "VabeKit/daemon/ControlClientSocket.h"
#include "platform/system/Logger.h"
#include "platform/tasks/Task.h"

namespace VabeKit {

namespace {

const platform::Logger& controlLog() {
  static const platform::Logger logger("io.quillmere.vabe", "control");
  return logger;
}

// Runs one of the app's callbacks; what it throws is logged, never let loose on
// the reader thread (where it would end the process).
template <class Call>
void guarded(std::string_view what, Call&& call) noexcept {
  try {
    call();
  } catch (const std::exception& failure) {
    try {
      controlLog().error("%{public}s threw: %{public}s", {what, failure.what()});
    } catch (...) {
    }
  } catch (...) {
    try {
      controlLog().error("%{public}s threw something that is not an exception", {what});
    } catch (...) {
    }
  }
}

// Writes `request` and reads one line on a connected socket. Stopping `stop`
// shuts the socket down, which ends a pending send or receive.
std::optional<std::string> exchange(int fd, const ControlRequest& request, LineReader& reader,
                                    const std::stop_token& stop) {
  std::optional<std::string> line;
  {
    std::stop_callback cancel(stop, [fd] { ::shutdown(fd, SHUT_RDWR); });
    try {
      ControlSocket::writeAll(fd, request.line());
      line = reader.next();
    } catch (const ControlError&) {
      if (!stop.stop_requested()) throw;
    }
  }
  // After a stop the line may be cut short: it is not an answer.
  platform::checkCancellation(stop);
  return line;
}

}  // namespace

ControlClient::Subscribed ControlClient::Subscribed::fromJSON(const nlohmann::json& value) {
  return {required<bool>(value, "subscribed")};
}

std::string ControlClient::answerLine(const ControlRequest& request, double timeout, std::stop_token stop) const {
  platform::checkCancellation(stop);
  const ControlSocketDescriptor socket = ControlSocket::connectTo(socketPath_, timeout);
  LineReader reader(socket.get());
  auto line = exchange(socket.get(), request, reader, stop);
  if (!line) throw ControlError::malformed("no answer");
  return std::move(*line);
}

// What the subscription's thread owns: the connection's reader, which may
// already hold event lines that came with the answer, and the callbacks.
struct ControlSubscription::Reader {
  LineReader lines;
  ControlClient::EventHandler onEvent;
  ControlClient::CloseHandler onClose;
};

std::shared_ptr<ControlSubscription> ControlClient::subscribe(double timeout, EventHandler onEvent,
                                                              CloseHandler onClose, std::stop_token stop) const {
  platform::checkCancellation(stop);
  ControlSocketDescriptor socket = ControlSocket::connectTo(socketPath_, timeout);
  auto reader = std::make_unique<ControlSubscription::Reader>(
      ControlSubscription::Reader{LineReader(socket.get()), std::move(onEvent), std::move(onClose)});
  auto line = exchange(socket.get(), ControlRequest::subscribe, reader->lines, stop);
  if (!line) throw ControlError::malformed("no answer");
  decodeControlAnswer<Subscribed>(*line);
  // Events may be far apart; only the answer had to come in time.
  try {
    ControlSocket::setTimeout(socket.get(), SO_RCVTIMEO, 0);
  } catch (const ControlError&) {
  }

  std::shared_ptr<ControlSubscription> subscription(new ControlSubscription(socket.release()));
  try {
    std::thread([subscription, reader = std::move(reader)]() mutable { subscription->run(std::move(reader)); })
        .detach();
  } catch (const std::system_error& failure) {
    // No thread: the subscription never opened, and nothing is called.
    std::lock_guard<std::mutex> guard(subscription->lock_);
    ::close(*subscription->fd_);
    subscription->fd_.reset();
    subscription->finished_ = true;
    throw ControlError::io(ControlSocket::systemText(failure.code().value()));
  }
  return subscription;
}

ControlSubscription::ControlSubscription(int fd) : fd_(fd) {}

ControlSubscription::~ControlSubscription() = default;

void ControlSubscription::close() {
  std::lock_guard<std::mutex> guard(lock_);
  closing_ = true;
  // Only a shutdown: the reader thread owns closing the descriptor, so it can
  // never be closed (and its number reused) under a pending receive.
  if (fd_) ::shutdown(*fd_, SHUT_RDWR);
}

void ControlSubscription::waitUntilClosed() {
  std::unique_lock<std::mutex> guard(lock_);
  finishedChanged_.wait(guard, [this] { return finished_; });
}

bool ControlSubscription::isClosed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return finished_;
}

std::optional<ControlError> ControlSubscription::failure() const {
  std::lock_guard<std::mutex> guard(lock_);
  return failure_;
}

void ControlSubscription::run(std::unique_ptr<Reader> reader) {
  const std::string name = std::string(ControlClient::subscriptionThreadName).substr(0, 15);
  ::pthread_setname_np(::pthread_self(), name.c_str());

  std::optional<ControlError> failure;
  for (;;) {
    std::optional<std::string> line;
    try {
      line = reader->lines.next();
    } catch (const ControlError& error) {
      failure = error;  // ends the subscription, which keeps it for the app to show
      break;
    } catch (...) {
      failure = ControlError::io("the event stream could not be read");
      break;
    }
    if (!line) break;
    std::optional<ControlEvent> event;
    try {
      event = ControlEvent::decode(*line);
    } catch (...) {
    }
    if (event && reader->onEvent) guarded("a subscription's event handler", [&] { reader->onEvent(*event); });
  }

  {
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_) ::close(*fd_);
    fd_.reset();
    // A receive that failed because close() shut the socket down is the app's own end.
    if (!closing_) failure_ = std::move(failure);
  }
  guarded("a subscription's close handler", [&] {
    if (reader->onClose) reader->onClose();
  });
  // What the callbacks hold goes before anyone is told the subscription closed.
  reader.reset();
  {
    std::lock_guard<std::mutex> guard(lock_);
    finished_ = true;
  }
  finishedChanged_.notify_all();
}

}  // namespace VabeKit
