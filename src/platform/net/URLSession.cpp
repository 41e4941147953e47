#include "platform/net/URLSession.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/posix/FileDescriptor.h"
#include "platform/tasks/Progress.h"
#include "platform/tasks/Task.h"
#include "platform/net/CurlSockets.h"
#include "platform/net/URLError.h"
#include "platform/net/URLRules.h"

namespace platform {
namespace {

// Idle handles kept for reuse; beyond this many, a returned handle is closed.
constexpr std::size_t maxIdleHandles = 16;
constexpr long receiveBufferSize = 256 * 1024;
constexpr long sendBufferSize = 256 * 1024;
// The loop wakes at least this often to check the idle timer.
constexpr std::chrono::milliseconds longestPoll{250};

void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl cannot start");
  });
}

// RFC 9110 token characters: what a method or a header name may hold.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// A value with CR, LF or NUL would end the field early and smuggle in another one.
bool isFieldValue(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

URLError::Code codeFor(CURLcode result) {
  switch (result) {
    case CURLE_URL_MALFORMAT: return URLError::Code::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return URLError::Code::unsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return URLError::Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT: return URLError::Code::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return URLError::Code::timedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return URLError::Code::networkConnectionLost;
    case CURLE_PEER_FAILED_VERIFICATION: return URLError::Code::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return URLError::Code::secureConnectionFailed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING: return URLError::Code::badServerResponse;
    default: return URLError::Code::unknown;
  }
}

template <class T>
void setOption(CURL* easy, CURLoption option, T value) {
  if (curl_easy_setopt(easy, option, value) != CURLE_OK)
    throw URLError(URLError::Code::unknown, "libcurl refused an option");
}

struct FreeHeaderList {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, FreeHeaderList>;

void append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw std::bad_alloc();
  list.release();
  list.reset(grown);
}

}  // namespace

// The request body of one exchange: none, bytes in memory, or an open file.
struct URLSession::Body {
  enum class Kind { none, bytes, file } kind = Kind::none;
  std::span<const std::uint8_t> bytes;
  FileDescriptor file;
  std::filesystem::path path;  // the file's
  FileVersion version;         // the file's, which it must keep until its last byte is read
  curl_off_t size = 0;
  curl_off_t offset = 0;
  std::exception_ptr failure;

  // Ends the transfer before the body is whole: a store cannot keep a body
  // that ended short of its Content-Length.
  size_t changed(std::string how) {
    failure = std::make_exception_ptr(FileChangedWhileRead(path, std::move(how)));
    return CURL_READFUNC_ABORT;
  }

  // Never more than the size the request announced, and the last of it only
  // while the file is still the version the body began with: bytes read from
  // several versions are no version at all.
  size_t readFile(char* buffer, size_t room) {
    const auto left = static_cast<size_t>(size - offset);
    if (left == 0) return 0;
    ssize_t n;
    do n = ::read(file.get(), buffer, std::min(room, left));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      failure = std::make_exception_ptr(std::system_error(errno, std::generic_category(), "reading the upload file"));
      return CURL_READFUNC_ABORT;
    }
    if (n == 0) return changed(version.changeTo(FileVersion::ofOpen(file.get())));
    if (static_cast<size_t>(n) == left) {
      if (auto how = version.changeSince(file.get(), path)) return changed(std::move(*how));
    }
    offset += static_cast<curl_off_t>(n);
    return static_cast<size_t>(n);
  }

  static size_t read(char* buffer, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t room = size * count;
    if (body->kind == Kind::bytes) {
      const auto left = static_cast<size_t>(body->size - body->offset);
      const size_t n = std::min(room, left);
      if (n > 0) std::memcpy(buffer, body->bytes.data() + body->offset, n);
      body->offset += static_cast<curl_off_t>(n);
      return n;
    }
    if (body->kind == Kind::file) {
      try {
        return body->readFile(buffer, room);
      } catch (...) {
        body->failure = std::current_exception();
        return CURL_READFUNC_ABORT;
      }
    }
    return 0;
  }

  // curl rewinds when it sends the request again on a fresh connection, after a reused
  // one turned out closed.
  static int seek(void* user, curl_off_t offset, int origin) {
    auto* body = static_cast<Body*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > body->size) return CURL_SEEKFUNC_CANTSEEK;
    if (body->kind == Kind::file && ::lseek(body->file.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
      return CURL_SEEKFUNC_FAIL;
    body->offset = offset;
    return CURL_SEEKFUNC_OK;
  }
};

// The share object (names and TLS sessions, under locks) and the idle handles. Each
// handle brings its own multi handle, which holds its open connections: a request that
// takes the handle last used reuses that connection.
struct URLSession::Pool {
  struct Handle {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // Outlives the connections, which the multi handle's cleanup below closes through it.
    CurlSockets sockets;
    ~Handle() {
      if (easy) curl_easy_cleanup(easy);
      if (multi) curl_multi_cleanup(multi);
    }
  };

  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
  std::mutex mutex;
  std::vector<std::unique_ptr<Handle>> idle;

  Pool() {
    share = curl_share_init();
    if (!share) throw std::bad_alloc();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~Pool() {
    idle.clear();  // every easy handle must be gone before the share
    curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->shareLocks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->shareLocks.at(static_cast<std::size_t>(data)).unlock();
  }

  std::unique_ptr<Handle> acquire() {
    {
      std::lock_guard guard(mutex);
      if (!idle.empty()) {
        auto handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    auto handle = std::make_unique<Handle>();
    handle->easy = curl_easy_init();
    handle->multi = curl_multi_init();
    if (!handle->easy || !handle->multi) throw std::bad_alloc();
    return handle;
  }

  // The handle goes back with its open connections (which its multi handle holds) and
  // without any option of the last exchange, whose buffers and callbacks are gone.
  void release(std::unique_ptr<Handle> handle) {
    curl_easy_reset(handle->easy);
    {
      std::lock_guard guard(mutex);
      if (idle.size() < maxIdleHandles) {
        idle.push_back(std::move(handle));
        return;
      }
    }
    // Closed outside the lock: closing may write to the network.
  }
};

namespace {

// What one exchange collects while curl runs it.
struct Exchange {
  CURL* easy = nullptr;
  const URLSessionBodySink* sink = nullptr;
  HTTPURLResponse response;
  std::exception_ptr failure;
  bool stoppedBySink = false;

  static size_t header(char* buffer, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const size_t n = size * count;
    try {
      std::string_view line(buffer, n);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      auto& fields = exchange->response.headerFields;
      if (line.starts_with("HTTP/")) {
        fields.clear();  // a new answer begins, after a "100 Continue" for instance
      } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (!fields.empty()) {  // an obsolete folded line continues the previous field
          fields.back().second += ' ';
          fields.back().second += trimmed(line);
        }
      } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        fields.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
      }
      return n;
    } catch (...) {
      exchange->failure = std::current_exception();
      return 0;
    }
  }

  static size_t write(char* buffer, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
    try {
      if ((*exchange->sink)(status, std::span(reinterpret_cast<const std::uint8_t*>(buffer), n))) return n;
      exchange->stoppedBySink = true;
    } catch (...) {
      exchange->failure = std::current_exception();
    }
    return n == 0 ? 1 : 0;  // any count but n stops the transfer
  }
};

// Bytes of the answer received so far, head and body.
curl_off_t bytesReceived(CURL* easy) {
  curl_off_t body = 0;
  long head = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &body);
  curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &head);
  return body + head;
}

// How much of the request's body has left this machine: what curl wrote into the socket,
// less what the kernel still holds unacknowledged. curl counts a byte once the kernel took
// it, and the kernel's send queue alone may hold megabytes, which a slow link takes
// minutes to carry: by curl's count an upload would stand still while its bytes are still
// leaving, and a peer that stopped reading would go unnoticed until the queue is full.
//
// Over TLS curl counts the body's plain bytes while the queue holds encrypted records, a
// few bytes larger each, and the request's head besides: so the estimate runs a little low
// while bytes are queued, and is exact once the queue drained. (Over HTTP/2, what curl
// itself buffers within the stream's window is not seen; it is small, and stops growing
// when the peer stops reading, as the window then closes.) The estimate never falls, but
// when curl sends the body again from its start on a fresh connection, after a reused one
// turned out closed.
class BodyLeft {
 public:
  curl_off_t sample(CURL* easy, const CurlSockets& sockets) {
    curl_off_t written = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &written);
    if (written < written_) left_ = 0;
    written_ = written;
    if (written > left_) {
      const auto queued = static_cast<curl_off_t>(sockets.unacknowledgedBytes());
      left_ = std::max(left_, written - std::min(queued, written));
    }
    return left_;
  }

 private:
  curl_off_t written_ = 0;
  curl_off_t left_ = 0;
};

// Whether the request went out whole: its head was sent, and every byte of its body was
// handed to the connection. Bytes still in this machine's send queue go all the same once
// the connection closes, so what curl wrote counts, not what the peer acknowledged.
bool requestSentWhole(CURL* easy, curl_off_t bodySize) {
  long head = 0;
  curl_off_t written = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &head);
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &written);
  return head > 0 && written >= bodySize;
}

}  // namespace

URLSession::URLSession(URLSessionConfiguration configuration) : configuration_(configuration) {
  initializeCurlOnce();
  pool_ = std::make_unique<Pool>();
}

URLSession::~URLSession() = default;

HTTPURLResponse URLSession::data(const URLRequest& request, const URLSessionBodySink& sink, std::stop_token token) {
  Body body;
  return perform(request, body, sink, token);
}

HTTPURLResponse URLSession::upload(const URLRequest& request, std::span<const std::uint8_t> bytes,
                                   const URLSessionBodySink& sink, std::stop_token token) {
  Body body;
  body.kind = Body::Kind::bytes;
  body.bytes = bytes;
  body.size = static_cast<curl_off_t>(bytes.size());
  return perform(request, body, sink, token);
}

HTTPURLResponse URLSession::uploadFromFile(const URLRequest& request, const std::filesystem::path& file,
                                           const std::optional<FileVersion>& version, const URLSessionBodySink& sink,
                                           std::stop_token token) {
  checkCancellation(token);
  Body body;
  body.kind = Body::Kind::file;
  body.path = file;
  body.file.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (body.file.get() < 0 || ::fstat(body.file.get(), &info) != 0)
    throw std::filesystem::filesystem_error("cannot open the upload file", file, std::error_code(errno, std::generic_category()));
  if (!S_ISREG(info.st_mode))
    throw std::filesystem::filesystem_error("the upload is not a regular file", file,
                                            std::make_error_code(std::errc::invalid_argument));
  body.version = FileVersion::of(info);
  if (version && *version != body.version) throw FileChangedWhileRead(file, version->changeTo(body.version));
  body.size = static_cast<curl_off_t>(info.st_size);
  ::posix_fadvise(body.file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return perform(request, body, sink, token);
}

HTTPURLResponse URLSession::perform(const URLRequest& request, Body& body, const URLSessionBodySink& sink,
                                    const std::stop_token& token) {
  checkCancellation(token);

  const auto& url = request.url;
  if (url.scheme() != "http" && url.scheme() != "https")
    throw URLError(URLError::Code::unsupportedURL, "scheme " + url.scheme());
  if (!url.host()) throw URLError(URLError::Code::badURL, "no host");
  const auto& method = request.httpMethod;
  if (!isToken(method)) throw URLError(URLError::Code::badRequest, "method");

  HeaderList headers;
  bool hasHost = false, hasAccept = false;
  for (const auto& [name, value] : request.allHTTPHeaderFields()) {
    if (!isToken(name) || !isFieldValue(value)) throw URLError(URLError::Code::badRequest, "header field " + name);
    hasHost = hasHost || headerNamesEqual(name, "host");
    hasAccept = hasAccept || headerNamesEqual(name, "accept");
    // "Name:" would tell curl to drop the field; "Name;" sends it empty.
    append(headers, value.empty() ? name + ";" : name + ": " + value);
  }
  // The Host the signer saw: curl would leave out a port that is the scheme's default.
  if (!hasHost) append(headers, "Host: " + *url.host() + (url.port() ? ":" + std::to_string(*url.port()) : ""));
  if (!hasAccept) append(headers, "Accept:");  // curl's own "Accept: */*" is not ours to add

  using std::chrono::milliseconds;
  auto idleTimeout = configuration_.timeoutIntervalForRequest;
  if (request.timeoutInterval.count() > 0)
    idleTimeout = std::min(idleTimeout, std::chrono::ceil<milliseconds>(request.timeoutInterval));

  auto owned = pool_->acquire();
  CURL* easy = owned->easy;
  CURLM* multi = owned->multi;
  owned->sockets.watch(easy);

  Exchange exchange;
  exchange.easy = easy;
  exchange.sink = &sink;
  char errorText[CURL_ERROR_SIZE] = {};

  const std::string urlText = url.absoluteString();
  setOption(easy, CURLOPT_SHARE, pool_->share);
  setOption(easy, CURLOPT_NOSIGNAL, 1L);
  setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
  setOption(easy, CURLOPT_URL, urlText.c_str());
  setOption(easy, CURLOPT_PATH_AS_IS, 1L);  // keys may hold "." and ".." segments
  setOption(easy, CURLOPT_HTTPHEADER, headers.get());
  setOption(easy, CURLOPT_HEADERFUNCTION, &Exchange::header);
  setOption(easy, CURLOPT_HEADERDATA, &exchange);
  setOption(easy, CURLOPT_WRITEFUNCTION, &Exchange::write);
  setOption(easy, CURLOPT_WRITEDATA, &exchange);
  setOption(easy, CURLOPT_ERRORBUFFER, errorText);
  setOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idleTimeout.count()));
  setOption(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(configuration_.timeoutIntervalForResource.count()));
  setOption(easy, CURLOPT_BUFFERSIZE, receiveBufferSize);
  if (mayGoThroughProxy(url)) {
    // A proxy, if the environment names one, only ever sees a tunnel to host and port:
    // the request's own header fields go inside it.
    setOption(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    setOption(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  } else {
    setOption(easy, CURLOPT_PROXY, "");  // direct, whatever the environment names
  }

  const bool sendsBody = body.kind != Body::Kind::none || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    setOption(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !sendsBody) {
    setOption(easy, CURLOPT_HTTPGET, 1L);
  } else {
    setOption(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (sendsBody && method != "HEAD") {
    setOption(easy, CURLOPT_UPLOAD, 1L);
    setOption(easy, CURLOPT_UPLOAD_BUFFERSIZE, sendBufferSize);
    setOption(easy, CURLOPT_READFUNCTION, &Body::read);
    setOption(easy, CURLOPT_READDATA, &body);
    setOption(easy, CURLOPT_SEEKFUNCTION, &Body::seek);
    setOption(easy, CURLOPT_SEEKDATA, &body);
    // A known size keeps curl from sending the body chunked, which object stores refuse.
    setOption(easy, CURLOPT_INFILESIZE_LARGE, body.size);
  }

  // A stop wakes the loop below at once, wherever it waits; the handle outlives the callback.
  std::atomic<bool> cancelled{false};
  CURLcode result = CURLE_OK;
  bool idleTimedOut = false;
  {
    std::stop_callback onStop(token, [&] {
      cancelled.store(true);
      curl_multi_wakeup(multi);
    });
    if (cancelled.load()) {
      pool_->release(std::move(owned));
      throw CancellationError();
    }
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw URLError(URLError::Code::unknown, "cannot start the transfer");

    // Activity is any byte received or any byte of the body that left (see BodyLeft). A
    // file body's bytes also count into the thread's current progress as they leave, so
    // that whoever watches the progress sees the same movement as this idle clock.
    BodyLeft bodyLeft;
    curl_off_t counted = 0;
    const auto bytesMoved = [&] {
      const curl_off_t left = bodyLeft.sample(easy, owned->sockets);
      if (body.kind == Body::Kind::file && left != counted) {
        CurrentProgress::addTransferred(left - counted);  // less, after a fresh start
        counted = left;
      }
      return bytesReceived(easy) + left;
    };
    auto lastActivity = std::chrono::steady_clock::now();
    curl_off_t moved = 0;
    bool done = false;
    while (!done) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      int messages = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &messages)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          result = message->data.result;
          done = true;
        }
      }
      const auto nowMoved = bytesMoved();  // also at the end: the last bytes count too
      if (done || running == 0) break;
      if (cancelled.load()) break;
      const auto now = std::chrono::steady_clock::now();
      if (nowMoved != moved) {
        moved = nowMoved;
        lastActivity = now;
      } else if (now - lastActivity >= idleTimeout) {
        idleTimedOut = true;
        break;
      }
      const auto wait = std::min<milliseconds>(longestPoll, std::chrono::ceil<milliseconds>(lastActivity + idleTimeout - now));
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 1)), nullptr);
    }
    // Removing an unfinished transfer aborts it and closes its connection.
    curl_multi_remove_handle(multi, easy);
    if (!done && cancelled.load()) {
      const bool sentWhole = requestSentWhole(easy, body.size);
      pool_->release(std::move(owned));
      if (sentWhole) throw CancelledAfterSending();
      throw CancellationError();
    }
    if (!done && !idleTimedOut) result = CURLE_FAILED_INIT;
  }

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  pool_->release(std::move(owned));

  if (exchange.failure) std::rethrow_exception(exchange.failure);
  if (body.failure) std::rethrow_exception(body.failure);
  if (idleTimedOut)
    throw URLError(URLError::Code::timedOut, "no data for " + std::to_string(idleTimeout.count()) + " ms");
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && exchange.stoppedBySink))
    throw URLError(codeFor(result), errorText[0] ? std::string(errorText) : curl_easy_strerror(result));
  exchange.response.statusCode = status;
  return std::move(exchange.response);
}

}  // namespace platform
