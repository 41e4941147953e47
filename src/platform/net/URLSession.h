#pragma once
// A URL session over libcurl: runs HTTP exchanges for any number of threads at once and
// keeps connections open between them.
//
// Each exchange is a blocking call on the caller's thread that takes the caller's stop
// token. A stop ends the exchange at once, whatever it is waiting for, and the call throws
// CancellationError. Nothing is kept between exchanges but open connections, resolved
// names and TLS sessions: no cookies, no cache, no credentials. Redirects are answers, not
// followed. Only http and https URLs are sent. A proxy that the environment names is used
// only by https requests to other machines, and only as a tunnel (see mayGoThroughProxy).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

#include "platform/net/URLRequest.h"
#include "platform/posix/FileVersion.h"
#include "platform/tasks/Task.h"

namespace platform {

struct URLSessionConfiguration {
  // Longest time without any data coming or going (connecting included) before the
  // request fails as timed out. A request's own, shorter, timeout wins. A byte sent
  // counts as going once the peer acknowledged it: one still in this machine's send
  // queue has not gone anywhere yet.
  std::chrono::milliseconds timeoutIntervalForRequest = std::chrono::seconds(60);
  // Longest time one whole exchange may take.
  std::chrono::milliseconds timeoutIntervalForResource = std::chrono::hours(24);

  static URLSessionConfiguration ephemeral() { return {}; }
};

// The status and header fields of an HTTP answer, as received: in order, names spelled as
// the server sent them, repeated fields repeated.
struct HTTPURLResponse {
  long statusCode = 0;
  HTTPHeaderFields headerFields;

  bool operator==(const HTTPURLResponse&) const = default;
};

// The cancellation of an exchange whose request had gone out whole: its head and every
// byte of its body were handed to the connection before the stop cut the exchange short.
// The server may have received it and acted on it, and only its answer is lost; a request
// cut short before that cannot have been carried out, as a server acts on no request it
// has not received whole. To a caller that does not tell them apart, any cancellation.
class CancelledAfterSending : public CancellationError {};

// Takes the answer's body as it arrives, with the answer's status. Gives false to stop
// taking it: the exchange then ends with the answer received so far. An exception it
// throws fails the exchange with that exception.
using URLSessionBodySink = std::function<bool(long statusCode, std::span<const std::uint8_t> bytes)>;

class URLSession {
 public:
  explicit URLSession(URLSessionConfiguration configuration = URLSessionConfiguration::ephemeral());
  ~URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  const URLSessionConfiguration& configuration() const noexcept { return configuration_; }

  // Each runs the request once and gives its answer, whatever the status. They throw
  // URLError when no HTTP answer came, CancellationError when `token` was stopped before
  // the answer was complete (CancelledAfterSending once the request had gone out whole),
  // and what the sink threw.
  //
  // Without a body. POST, PUT and PATCH send an empty body with "Content-Length: 0".
  HTTPURLResponse data(const URLRequest& request, const URLSessionBodySink& sink, std::stop_token token);
  // With these bytes as the body; they must stay alive until the call returns.
  HTTPURLResponse upload(const URLRequest& request, std::span<const std::uint8_t> bytes,
                         const URLSessionBodySink& sink, std::stop_token token);
  // With the file's contents as the body, streamed; its size is taken when the exchange
  // starts. A file that cannot be opened throws std::filesystem::filesystem_error.
  //
  // The body is one version of the file: `version` when given, else the one it is when it
  // is opened. A file that is not that version when opened throws FileChangedWhileRead
  // before anything is sent; one that ends early, grows, is written to or has another file
  // put in its place before its last byte is read ends the exchange with it while the body
  // is still incomplete, so that the server cannot take it for the whole.
  HTTPURLResponse uploadFromFile(const URLRequest& request, const std::filesystem::path& file,
                                 const std::optional<FileVersion>& version, const URLSessionBodySink& sink,
                                 std::stop_token token);

 private:
  struct Body;
  struct Pool;
  HTTPURLResponse perform(const URLRequest& request, Body& body, const URLSessionBodySink& sink,
                          const std::stop_token& token);

  URLSessionConfiguration configuration_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace platform
