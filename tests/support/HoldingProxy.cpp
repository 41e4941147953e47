#include "support/HoldingProxy.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "support/SocketRelay.h"

namespace testsupport {

using namespace relay;

namespace {

// The parts of a request's head the proxy needs: its method, its target and its body's length.
struct RequestHead {
  std::string method, target;
  std::size_t contentLength = 0;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::optional<RequestHead> parseHead(std::string_view head) {
  RequestHead parsed;
  const auto lineEnd = head.find("\r\n");
  const auto line = head.substr(0, lineEnd);
  const auto space = line.find(' ');
  const auto secondSpace = line.find(' ', space + 1);
  if (space == std::string_view::npos || secondSpace == std::string_view::npos) return std::nullopt;
  parsed.method = std::string(line.substr(0, space));
  parsed.target = std::string(line.substr(space + 1, secondSpace - space - 1));
  for (auto at = lineEnd; at != std::string_view::npos && at + 2 < head.size();) {
    const auto next = head.find("\r\n", at + 2);
    const auto field = head.substr(at + 2, next == std::string_view::npos ? std::string_view::npos : next - at - 2);
    const auto colon = field.find(':');
    if (colon != std::string_view::npos && equalsIgnoringCase(field.substr(0, colon), "content-length")) {
      auto value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      parsed.contentLength = std::stoull(std::string(value));
    }
    at = next;
  }
  return parsed;
}

// Whether `bytes` hold the head of a final answer, past any "100 Continue" before it.
bool holdsFinalAnswer(std::string_view bytes) {
  for (;;) {
    if (bytes.size() < 12) return false;
    if (bytes[9] != '1') return true;
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    bytes.remove_prefix(end + 4);
  }
}

}  // namespace

struct HoldingProxy::State {
  struct Rule {
    std::string method, prefix;
  };
  // What the two directions of one connection share; guarded by the state's mutex.
  struct Connection {
    bool holdNext = false;    // the answer to the request just forwarded is to be held
    bool clientGone = false;  // the client ended its side: a held answer goes nowhere
  };

  mutable std::mutex mutex;  // guards rules, releases, heldCount and the connections' flags
  std::condition_variable changed;
  std::vector<Rule> rules;
  std::size_t releases = 0;  // how many times the test released what was held
  std::size_t heldCount = 0;
  // Last: it goes first, and its threads with it, while what they use is still there.
  std::optional<Relay> relay;

  bool matches(const RequestHead& request) const {
    return std::any_of(rules.begin(), rules.end(), [&](const Rule& rule) {
      return (rule.method.empty() || rule.method == request.method) && request.target.starts_with(rule.prefix);
    });
  }

  void clientEnded(Connection& connection, int upstream) {
    {
      std::lock_guard guard(mutex);
      connection.clientGone = true;
    }
    changed.notify_all();
    ::shutdown(upstream, SHUT_WR);
  }

  // Request after request: the head, then as many bytes as it announced. A request to
  // hold is marked before its last byte goes on, so before the server can answer it.
  void forwardRequests(Connection& connection, int from, int to, int stop) {
    std::vector<char> buffer(64 * 1024);
    std::string pending;
    for (;;) {
      std::size_t headEnd;
      while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = receive(from, buffer.data(), buffer.size(), stop);
        if (n <= 0) return clientEnded(connection, to);
        pending.append(buffer.data(), static_cast<std::size_t>(n));
      }
      const auto head = parseHead(std::string_view(pending).substr(0, headEnd + 4));
      if (!head) return clientEnded(connection, to);
      bool hold = false;
      {
        std::lock_guard guard(mutex);
        hold = matches(*head);
      }
      std::size_t left = head->contentLength;
      // Sends the next `take` bytes of `bytes`, marking the hold before the request's last byte.
      const auto forward = [&](const char* bytes, std::size_t count, std::size_t take) {
        left -= take;
        if (hold && left == 0) {
          std::lock_guard guard(mutex);
          connection.holdNext = true;
        }
        return sendAll(to, bytes, count, stop);
      };
      const std::size_t withHead = std::min(left, pending.size() - headEnd - 4);
      if (!forward(pending.data(), headEnd + 4 + withHead, withHead)) return clientEnded(connection, to);
      std::string rest = pending.substr(headEnd + 4 + withHead);
      while (left > 0) {
        const ssize_t n = receive(from, buffer.data(), buffer.size(), stop);
        if (n <= 0) return clientEnded(connection, to);
        const std::size_t take = std::min(left, static_cast<std::size_t>(n));
        if (!forward(buffer.data(), take, take)) return clientEnded(connection, to);
        rest.append(buffer.data() + take, static_cast<std::size_t>(n) - take);
      }
      pending = std::move(rest);
    }
  }

  // The server's answers as they come; one to hold stays here until the release, and
  // goes nowhere once the client is gone.
  void forwardAnswers(Connection& connection, int from, int to, int stop) {
    std::vector<char> buffer(64 * 1024);
    std::string heldBytes;
    for (;;) {
      const ssize_t n = receive(from, buffer.data(), buffer.size(), stop);
      if (n <= 0) {
        ::shutdown(to, SHUT_RDWR);
        return;
      }
      std::unique_lock lock(mutex);
      if (!connection.holdNext) {
        lock.unlock();
        if (!sendAll(to, buffer.data(), static_cast<std::size_t>(n), stop)) return;
        continue;
      }
      heldBytes.append(buffer.data(), static_cast<std::size_t>(n));
      // A "100 Continue" before it is part of what is held; the answer itself says the server acted.
      if (!holdsFinalAnswer(heldBytes)) continue;
      ++heldCount;
      changed.notify_all();
      // The rest of the answer waits in the connection meanwhile, and follows once released.
      const std::size_t heldSince = releases;
      while (releases == heldSince && !connection.clientGone) {
        lock.unlock();
        if (await(-1, 0, stop, std::chrono::milliseconds(20)) == Ready::stop) return;
        lock.lock();
      }
      const bool deliver = !connection.clientGone;
      connection.holdNext = false;
      lock.unlock();
      if (!deliver) {
        // The client cut the connection: its answer is lost, and so is the connection.
        ::shutdown(from, SHUT_RDWR);
        return;
      }
      if (!sendAll(to, heldBytes.data(), heldBytes.size(), stop)) return;
      heldBytes.clear();
    }
  }
};

HoldingProxy::HoldingProxy(int upstreamPort) : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.relay.emplace(upstreamPort, [&s](int client, int upstream) {
    auto connection = std::make_shared<State::Connection>();
    return Relay::Directions{
        [&s, connection, client, upstream](int stop) { s.forwardRequests(*connection, client, upstream, stop); },
        [&s, connection, client, upstream](int stop) { s.forwardAnswers(*connection, upstream, client, stop); }};
  });
}

HoldingProxy::~HoldingProxy() = default;

int HoldingProxy::port() const noexcept { return state_->relay->port(); }

std::string HoldingProxy::origin() const { return state_->relay->origin(); }

void HoldingProxy::holdAnswersTo(std::string method, std::string targetPrefix) {
  std::lock_guard guard(state_->mutex);
  state_->rules.push_back({std::move(method), std::move(targetPrefix)});
}

bool HoldingProxy::waitForHeld(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->heldCount >= count; });
}

std::size_t HoldingProxy::held() const {
  std::lock_guard guard(state_->mutex);
  return state_->heldCount;
}

void HoldingProxy::release() {
  {
    std::lock_guard guard(state_->mutex);
    state_->rules.clear();
    ++state_->releases;
  }
  state_->changed.notify_all();
}

}  // namespace testsupport
