/*
 * Drives the transport over real sockets against an HTTP server in the same process, and checks
 * both what the caller gets back and what the server saw. The handlers registered in SetUp log
 * each request into a list behind a mutex, because they run on the server's threads while the test
 * body reads it. The stalling handlers hold their answers until TearDown raises a flag, which has
 * to happen before the server is stopped. Downloads aim into a temporary folder, where a leftover
 * shows up as an unexpected name. Where the pace of an upload matters, a proxy that reads slowly
 * or stops reading stands in between.
 */
#include "VabeKit/client/URLSessionDriveTransport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "VabeKit/client/DriveS3Error.h"
#include "platform/tasks/Progress.h"
#include "platform/tasks/Task.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"
#include "support/LoopbackServer.h"
#include "support/SlowReadingProxy.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string errorDocument = "<Error><Code>NoSuchKey</Code><Message>gone</Message></Error>";

// What the server saw of one request.
struct Seen {
  std::string method;
  std::string target;
  std::string body;
  httplib::Headers headers;
  // The client's end of the connection: two requests with the same port here came over one
  // connection.
  int remotePort = 0;

  // Gives a visible marker for a missing field, so that a test can tell a header that was not sent
  // from one sent with an empty value.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);  // httplib compares names without case
    return it == headers.end() ? "<absent>" : it->second;
  }
};

// Letters that depend on their position, so that lost, repeated or swapped blocks show in a
// comparison. Without the i / 251 term the text would repeat every 26 bytes; with it, byte 251 is
// (1757 + 1) % 26 = 16, a 'q', where the plain pattern would give 'p'.
std::string contentOfSize(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

// Polls until the predicate holds or the limit has passed. The predicate is tried before the clock
// is looked at, so it runs at least once. It runs on the calling thread, so whatever it reads from
// server threads must be atomic or locked.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The first limit bounds the time in which nothing moves, the second the exchange from start to
// end. Tests that want one of them to fire set the other far higher.
std::shared_ptr<platform::URLSession> sessionWith(std::chrono::milliseconds idle, std::chrono::milliseconds whole) {
  platform::URLSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = idle;
  configuration.timeoutIntervalForResource = whole;
  return std::make_shared<platform::URLSession>(configuration);
}

// googletest builds a new fixture object for each test, so the request log, the flags, the folder
// and the connections start afresh and tests can count requests from zero.
class URLSessionDriveTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = local.server();
    // The server closes a connection once it has served this many requests. A high count keeps
    // such a close from looking like a client that failed to reuse its connection.
    s.set_keep_alive_max_count(1000);
    // GET and HEAD are answered with "hello", the other methods with their own body. A POST
    // without a body therefore gets an empty answer, which the table of statuses relies on.
    const auto echo = [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_header("ETag", "\"x1\"");
      response.set_header("X-Amz-Meta-Owner", "me");
      // httplib's set_header adds a field and does not replace an earlier one, so two separate
      // X-Twice lines go out.
      response.set_header("X-Twice", "a");
      response.set_header("X-Twice", "b");
      // The bytes 0xff and 0xfe cannot occur in UTF-8, so this value can't be read as text.
      response.set_header("X-Bin", "\xff\xfe");
      response.set_content(request.method == "GET" || request.method == "HEAD" ? "hello" : request.body, "text/plain");
    };
    // httplib routes HEAD requests to the GET handlers, so no separate registration is needed for
    // them.
    s.Get("/echo", echo).Put("/echo", echo).Post("/echo", echo).Delete("/echo", echo);
    s.Get(R"(/status/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.status = std::stoi(request.matches[1]);
      // Below 400 the body stays empty, so a status such as 304 comes back without content.
      if (response.status >= 400) response.set_content(errorDocument, "application/xml");
    });
    s.Get("/redirect", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_redirect("/echo");
    });
    s.Get(R"(/raw/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_content("raw", "text/plain");
    });
    s.Get("/object", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_header("ETag", "\"o1\"");
      response.set_content(objectContent, "application/octet-stream");
    });
    s.Get("/big-error", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.status = 500;
      // Three times the limit, so that the transport has to cut the body while more of it is still
      // coming.
      response.set_content(std::string(3 * URLSessionDriveTransport::errorBodyLimit, 'e'), "text/plain");
    });
    // Answers with a few bytes of body, then sends nothing more until the test ends.
    s.Get("/stall", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      // httplib calls this again and again with the number of bytes written so far. The first call
      // has offset 0 and writes 7 bytes; the second has offset 7, blocks until the release and
      // then returns false, which gives up the answer unfinished.
      response.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("partial", 7);
          // Set after the write, so a test that sees the flag knows the status line, the headers
          // and the first bytes were already written.
          firstChunkSent = true;
          return true;
        }
        waitForRelease();
        return false;
      });
    });
    // Sends nothing at all until the test ends.
    const auto silent = [this](const httplib::Request& request, httplib::Response& response) {
      // Recorded before the wait, so that a test can see the request has arrived while its answer
      // is still held back.
      record(request);
      waitForRelease();
      response.set_content("late", "text/plain");
    };
    // For handlers of this kind httplib reads the whole body first. A PUT that shows up in the log
    // has therefore reached the server complete.
    s.Get("/silent", silent).Put("/silent", silent);
    local.start();
  }

  void TearDown() override {
    // The order matters: handlers blocked in waitForRelease must be let go first, or stopping the
    // server would have to wait for them.
    released = true;
    transport.reset();  // closes its open connections, which the server would wait on
    local.stop();
  }

  // Several connections can be served at once, so handlers may get here at the same time; the lock
  // keeps the list whole and its order that of arrival here.
  void record(const httplib::Request& request) {
    std::lock_guard guard(mutex);
    seen.push_back({request.method, request.target, request.body, request.headers, request.remote_port});
  }
  // Returns a copy made under the lock, so that a handler appending later can't invalidate what
  // the test is looking at.
  std::vector<Seen> requests() {
    std::lock_guard guard(mutex);
    return seen;
  }
  // Blocks a server thread until TearDown. The bound of 120 s lets the thread end even if the flag
  // is never raised.
  void waitForRelease() {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!released && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  }

  // The target is appended to the origin as it is, so it must begin with a slash. Text that does
  // not form a URL throws with the target as its message, which fails the test at once instead of
  // dereferencing an empty result.
  platform::URLRequest request(const std::string& target, const std::string& method = "GET") {
    auto url = platform::URL::make(local.origin() + target);
    if (!url) throw std::invalid_argument(target);
    platform::URLRequest request(*url);
    request.httpMethod = method;
    return request;
  }

  // Everything in the test's folder other than the given names: leftovers of a download.
  std::vector<std::string> leftovers(std::initializer_list<std::string> expected = {"dest"}) {
    std::vector<std::string> names;
    // Looks at the folder's direct entries and not inside subfolders, so a file within an expected
    // folder does not count, while a leftover temporary folder counts as one name.
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const auto name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) names.push_back(name);
    }
    return names;
  }

  // Declared first and so destroyed last. The handlers use the fields below, which are gone before
  // it, so the stop in TearDown has to come before the fixture is destroyed.
  testsupport::LoopbackServer local;
  testsupport::TemporaryFolder folder;
  // 3145745 bytes: large enough to arrive in many pieces, and not a multiple of any usual buffer
  // size, so a last partial block has to be written too.
  const std::string objectContent = contentOfSize(3 * 1024 * 1024 + 17);
  // Written by the test's thread and polled by server threads, hence atomic; firstChunkSent goes
  // the other way.
  std::atomic<bool> released{false};
  std::atomic<bool> firstChunkSent{false};
  std::mutex mutex;
  std::vector<Seen> seen;
  // An optional, so that TearDown can destroy the transport while the server still runs. Its
  // limits are far above what a healthy exchange here takes, so they do not end a test early.
  std::optional<URLSessionDriveTransport> transport{std::in_place, sessionWith(60s, 120s)};
};

TEST_F(URLSessionDriveTransportTest, SendsTheRequestAsBuiltAndLowercasesTheAnswersHeaders) {
  auto get = request("/echo");
  // setValue takes the value first and the field's name second.
  get.setValue("20130524T000000Z", "x-amz-date");
  const auto response = transport->send(get, DriveHTTPBody::none(), {});

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(stringFromData(response.body), "hello");
  EXPECT_EQ(response.headers.at("etag"), "\"x1\"");
  EXPECT_EQ(response.headers.at("x-amz-meta-owner"), "me");
  EXPECT_EQ(response.headers.at("content-length"), "5");
  EXPECT_EQ(response.headers.at("x-twice"), "a, b");  // a repeated field is one value
  EXPECT_EQ(response.headers.count("x-bin"), 0u);     // a value that is not text is dropped
  // Goes over all the fields, including those the server library adds by itself, and not just the
  // ones looked up above.
  for (const auto& [name, value] : response.headers) EXPECT_EQ(name, platform::asciiLowercase(name));

  const auto sent = requests().at(0);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.header("x-amz-date"), "20130524T000000Z");
  EXPECT_EQ(sent.header("Host"), "127.0.0.1:" + std::to_string(local.port()));
  EXPECT_EQ(sent.header("Accept"), "<absent>");  // the transport adds no header of its own
  EXPECT_EQ(sent.header("User-Agent"), "<absent>");
  EXPECT_EQ(sent.header("Accept-Encoding"), "<absent>");
}

TEST_F(URLSessionDriveTransportTest, SendsBytesAndFilesUnchanged) {
  const auto big = contentOfSize(2 * 1024 * 1024 + 3);  // over curl's threshold for "Expect: 100-continue"
  struct Case {
    const char* name;
    DriveHTTPBody body;
    std::string expected;
  };
  // An empty body is not the same as none: both empty cases must still announce a Content-Length
  // of 0, which the loop checks through the expected text's size.
  const Case cases[] = {
      {"bytes", DriveHTTPBody::data(dataFromString("payload")), "payload"},
      {"no bytes", DriveHTTPBody::data({}), ""},
      {"file", DriveHTTPBody::file(folder.write("big", big)), big},
      {"empty file", DriveHTTPBody::file(folder.write("empty", "")), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto put = request("/echo", "PUT");
    put.setValue("text/plain", "Content-Type");
    const auto before = requests().size();
    const auto response = transport->send(put, c.body, {});
    EXPECT_EQ(response.status, 200);
    // Exactly one more request than before: a body that was sent twice would show here as two.
    ASSERT_EQ(requests().size(), before + 1);
    const auto sent = requests().back();
    EXPECT_EQ(sent.method, "PUT");
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print two megabytes of text on a
    // mismatch.
    EXPECT_TRUE(sent.body == c.expected);
    // The length of a file is known before it is sent, so it is announced up front and chunked
    // encoding must not appear, even for the large file.
    EXPECT_EQ(sent.header("Content-Length"), std::to_string(c.expected.size()));
    EXPECT_EQ(sent.header("Transfer-Encoding"), "<absent>");
    EXPECT_EQ(sent.header("Content-Type"), "text/plain");
  }
}

TEST_F(URLSessionDriveTransportTest, EveryStatusIsAnAnswerAndRedirectsAreNotFollowed) {
  struct Case {
    const char* method;
    const char* target;
    std::int64_t status;
    std::string body;
  };
  // An HTTP status of any kind must come back as a response and not as an exception; 404 and 500
  // bring their error document along. The order of the first two rows matters, as the checks after
  // the loop pick them by index.
  const Case cases[] = {
      {"HEAD", "/echo", 200, ""},
      {"POST", "/echo", 200, ""},
      {"DELETE", "/echo", 200, ""},
      {"GET", "/status/304", 304, ""},
      {"GET", "/status/404", 404, errorDocument},
      {"GET", "/status/500", 500, errorDocument},
      {"GET", "/redirect", 302, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto response = transport->send(request(c.target, c.method), DriveHTTPBody::none(), {});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(stringFromData(response.body), c.body);
    EXPECT_EQ(requests().back().method, c.method);
  }
  const auto all = requests();
  EXPECT_EQ(all.size(), std::size(cases));  // the redirect's target was never asked for
  EXPECT_EQ(all.at(0).header("Content-Length"), "<absent>");
  EXPECT_EQ(all.at(1).header("Content-Length"), "0");  // a POST without a body says so
}

// The answer announces 5 bytes that never follow. A client that waited for them would sit here
// until the idle limit of 60 s.
TEST_F(URLSessionDriveTransportTest, HeadGivesTheHeadersWithoutWaitingForABody) {
  const auto response = transport->send(request("/echo", "HEAD"), DriveHTTPBody::none(), {});
  EXPECT_EQ(response.headers.at("content-length"), "5");
  EXPECT_TRUE(response.body.empty());
}

TEST_F(URLSessionDriveTransportTest, KeysReachTheServerByteForByte) {
  // Tidying this path would give /raw/c/d%2Fe%3F, which names another object. Decoding it would
  // turn %2F into a separator and %3F into the start of a query.
  const std::string target = "/raw/a%20b/../c/./d%2Fe%3F";
  transport->send(request(target), DriveHTTPBody::none(), {});
  EXPECT_EQ(requests().at(0).target, target);
}

TEST_F(URLSessionDriveTransportTest, RefusesHeaderFieldsThatWouldSplitTheRequest) {
  // One case each for a line break in a value, a NUL in a value and a space in a name. The NUL
  // case passes its length of 3, since a string built from the bare literal would end after the
  // "a".
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"x-amz-meta-note", "a\r\nX-Injected: 1"},
                                    {"x-amz-meta-note", std::string("a\0b", 3)},
                                    {"bad name", "v"}}) {
    auto bad = request("/echo");
    bad.setValue(value, name);
    EXPECT_THROW(transport->send(bad, DriveHTTPBody::none(), {}), platform::URLError);
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(URLSessionDriveTransportTest, SequentialRequestsShareOneConnection) {
  for (int i = 0; i < 5; ++i) {
    // GET at 0, 2 and 4, PUT with a body at 1 and 3, so the connection has to survive a change of
    // method and an uploaded body.
    auto body = i % 2 ? DriveHTTPBody::data(dataFromString("x")) : DriveHTTPBody::none();
    transport->send(request("/echo", i % 2 ? "PUT" : "GET"), body, {});
  }
  const auto all = requests();
  ASSERT_EQ(all.size(), 5u);
  for (const auto& sent : all) EXPECT_EQ(sent.remotePort, all.front().remotePort);
}

TEST_F(URLSessionDriveTransportTest, ManyTasksShareOneTransport) {
  std::vector<platform::Task<int>> tasks;
  for (int t = 0; t < 8; ++t)
    tasks.emplace_back([this](std::stop_token token) {
      int ok = 0;
      // The comparison yields 1 for each answer of 200, so a task in which all went well returns
      // 5. The eight tasks make 40 requests through the same object at once.
      for (int i = 0; i < 5; ++i) ok += transport->send(request("/echo"), DriveHTTPBody::none(), token).status == 200;
      return ok;
    });
  for (auto& task : tasks) EXPECT_EQ(task.value(), 5);
}

TEST_F(URLSessionDriveTransportTest, ACancelledTaskSendsNothing) {
  // The stop is requested before any call, so each operation must notice it before it connects or
  // touches a file.
  std::stop_source stopped;
  stopped.request_stop();
  const auto dest = folder.write("dest", "old");
  EXPECT_THROW(transport->send(request("/echo"), DriveHTTPBody::none(), stopped.get_token()), platform::CancellationError);
  // The file "dest" serves as the upload's source here and as the download's target below; its
  // contents must survive both.
  EXPECT_THROW(transport->send(request("/echo", "PUT"), DriveHTTPBody::file(dest), stopped.get_token()),
               platform::CancellationError);
  EXPECT_THROW(transport->download(request("/object"), dest, stopped.get_token()), platform::CancellationError);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(testsupport::TemporaryFolder::read(dest), "old");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(URLSessionDriveTransportTest, CancellingARunningExchangeEndsItAtOnce) {
  platform::Task running([this](std::stop_token token) {
    return transport->send(request("/stall"), DriveHTTPBody::none(), token);
  });
  // Waiting for the first bytes makes the cancellation fall in the middle of the answer, after the
  // request is out and the headers are written.
  ASSERT_TRUE(eventually([&] { return firstChunkSent.load(); }));
  const auto cancelledAt = std::chrono::steady_clock::now();
  running.cancel();
  EXPECT_THROW(running.value(), platform::CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 10s);  // well before the 60 s idle limit
  EXPECT_EQ(transportError(std::make_exception_ptr(platform::CancellationError())), DriveS3Error::cancelled());
}

TEST_F(URLSessionDriveTransportTest, ACancelledExchangeSaysWhetherItsRequestHadGoneOutWhole) {
  // Gone whole: the server took the request, body and all, and keeps its answer.
  for (const auto& [method, body] : {std::pair("GET", DriveHTTPBody::none()),
                                     std::pair("PUT", DriveHTTPBody::file(folder.write("small", "twelve bytes")))}) {
    SCOPED_TRACE(method);
    const auto before = requests().size();
    // The task gets its own copies of the method and the body through named captures, so it does
    // not lean on the loop's variables while it runs on its own.
    platform::Task running([&, method = std::string(method), body = body](std::stop_token token) {
      return transport->send(request("/silent", method), body, token);
    });
    ASSERT_TRUE(eventually([&] { return requests().size() > before; }));
    running.cancel();
    try {
      running.value();
      ADD_FAILURE() << "not cancelled";
    } catch (const platform::CancelledAfterSending&) {
      EXPECT_TRUE(transportError(std::current_exception()).requestSent());
    }
  }
  // Cut short in its body: a server that stopped reading never gets the rest.
  const auto file = folder.write("large", contentOfSize(32 * 1024 * 1024));
  // The proxy takes 4096 bytes every 10 ms and stops after 64 KiB, about 16 takes. The rest of the
  // 32 MiB is far more than the sockets' queues hold, so the upload cannot be whole when it is
  // cancelled.
  testsupport::SlowReadingProxy proxy(local.port(), {.chunk = 4096, .pause = 10ms, .stopReadingAfter = 64 * 1024});
  platform::URLRequest put(*platform::URL::make(proxy.origin() + "/silent"));
  put.httpMethod = "PUT";
  auto progress = platform::Progress::make(0);
  platform::Task running([&](std::stop_token token) {
    // Made inside the task, where send runs, so that the upload finds this progress as the current
    // one.
    const platform::CurrentProgress current(progress);
    return transport->send(put, DriveHTTPBody::file(file), token);
  });
  // A count above zero shows that part of the body has moved, which places the cancellation inside
  // the upload and not before it.
  ASSERT_TRUE(eventually([&] { return progress->completedUnitCount() > 0; }));
  running.cancel();
  // CancelledAfterSending is tried first, so that a wrong claim that the request went out whole is
  // not swallowed by the broader handler below.
  try {
    running.value();
    ADD_FAILURE() << "not cancelled";
  } catch (const platform::CancelledAfterSending&) {
    ADD_FAILURE() << "taken for a request gone out whole";
  } catch (const platform::CancellationError&) {
    EXPECT_FALSE(transportError(std::current_exception()).requestSent());
  }
}

TEST_F(URLSessionDriveTransportTest, ADownloadWritesOnlyIntoAPrivateFolderAndLeavesNothingWhenCancelled) {
  const auto dest = folder.write("dest", "old");
  platform::Task running([&](std::stop_token token) { return transport->download(request("/stall"), dest, token); });

  // Cancelled once the body has begun to arrive (it is written in large blocks, so the
  // first bytes may still be in memory).
  ASSERT_TRUE(eventually([&] { return firstChunkSent.load(); }));
  fs::path temporary;
  // The flag above speaks for the server's side alone; the client may create its file a moment
  // later, so its appearance is waited for separately. The unfinished body lives in a ".download-"
  // folder next to the destination.
  ASSERT_TRUE(eventually([&] {
    for (const auto& entry : fs::directory_iterator(folder.path()))
      if (entry.path().filename().string().starts_with(".download-") && fs::exists(entry.path() / "body"))
        temporary = entry.path() / "body";
    return !temporary.empty();
  }));
  struct stat info {};
  ASSERT_EQ(::stat(temporary.parent_path().c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: 0700 lets no one but the owner
  // enter the folder, and 0600 below does the same for reading the file.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(temporary.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  running.cancel();
  EXPECT_THROW(running.value(), platform::CancellationError);
  EXPECT_EQ(testsupport::TemporaryFolder::read(dest), "old");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(URLSessionDriveTransportTest, AStalledServerTimesOut) {
  struct Case {
    const char* name;
    std::chrono::milliseconds idle;
    std::chrono::milliseconds whole;
    const char* target;
  };
  // In each row one limit is 700 ms and the other 60 s, so it is clear which one ended the
  // exchange.
  const Case cases[] = {
      {"no data at all", 700ms, 60s, "/silent"},
      {"no data after the first bytes", 700ms, 60s, "/stall"},
      {"the whole exchange too long", 60s, 700ms, "/silent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limits belong to the session, so each row needs a transport of its own. The handlers of
    // these exchanges stay blocked on the server until TearDown.
    URLSessionDriveTransport shortLived(sessionWith(c.idle, c.whole));
    const auto dest = folder.write("dest", "old");
    // Both ways of fetching must report the same error; for the download the old file must also be
    // left as it was.
    for (bool download : {false, true}) {
      try {
        if (download) shortLived.download(request(c.target), dest, {});
        else shortLived.send(request(c.target), DriveHTTPBody::none(), {});
        ADD_FAILURE() << "no timeout";
      } catch (const platform::URLError& error) {
        EXPECT_EQ(error.code(), platform::URLError::Code::timedOut);
        EXPECT_EQ(transportError(std::current_exception()), DriveS3Error::transport("the request timed out"));
      }
    }
    EXPECT_EQ(testsupport::TemporaryFolder::read(dest), "old");
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(URLSessionDriveTransportTest, ASuccessfulDownloadReplacesTheDestination) {
  for (bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "over a file" : "new file");
    const auto dest = folder.path() / "dest";
    if (existed) folder.write("dest", "old contents");
    else fs::remove(dest);
    // The bytes go to the file, so the response's body stays empty, while its status and headers
    // are filled in as for send.
    const auto response = transport->download(request("/object"), dest, {});
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.headers.at("etag"), "\"o1\"");
    EXPECT_TRUE(testsupport::TemporaryFolder::read(dest) == objectContent);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(URLSessionDriveTransportTest, AnErrorAnswerLeavesTheDestinationAndCarriesTheDocument) {
  for (bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "over a file" : "no file");
    const auto dest = folder.path() / "dest";
    if (existed) folder.write("dest", "old");
    else fs::remove(dest);
    const auto response = transport->download(request("/status/404"), dest, {});
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(stringFromData(response.body), errorDocument);
    // One check for both rounds: an existing file is still there, and a missing one was not
    // created for the error document.
    EXPECT_EQ(fs::exists(dest), existed);
    if (existed) {
      EXPECT_EQ(testsupport::TemporaryFolder::read(dest), "old");
    }
    EXPECT_TRUE(leftovers().empty());
  }
  // An error body is kept only up to the limit.
  const auto response = transport->download(request("/big-error"), folder.path() / "dest", {});
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body.size(), URLSessionDriveTransport::errorBodyLimit);
}

TEST_F(URLSessionDriveTransportTest, LocalFileFailuresAreFileSystemErrors) {
  // An upload file that is not there: nothing is sent.
  EXPECT_THROW(transport->send(request("/echo", "PUT"), DriveHTTPBody::file(folder.path() / "missing"), {}),
               fs::filesystem_error);
  // A destination whose folder is not there: nothing is sent.
  EXPECT_THROW(transport->download(request("/object"), folder.path() / "no" / "dest", {}), fs::filesystem_error);
  // Checked before the folder case below, which says nothing about whether its request goes out.
  EXPECT_TRUE(requests().empty());
  // A folder at the destination is never replaced.
  fs::create_directory(folder.path() / "dest");
  folder.write("dest/inside", "kept");
  EXPECT_THROW(transport->download(request("/object"), folder.path() / "dest", {}), fs::filesystem_error);
  EXPECT_EQ(testsupport::TemporaryFolder::read(folder.path() / "dest" / "inside"), "kept");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(URLSessionDriveTransportTest, NoServerIsAURLError) {
  // A server that was started and then destroyed leaves a port on which nothing listens any more,
  // so the connection is refused at once.
  int closedPort = 0;
  {
    testsupport::LoopbackServer gone;
    gone.start();
    closedPort = gone.port();
  }
  platform::URLRequest lost(*platform::URL::make("http://127.0.0.1:" + std::to_string(closedPort) + "/echo"));
  try {
    transport->send(lost, DriveHTTPBody::none(), {});
    ADD_FAILURE() << "no failure";
  } catch (const platform::URLError& error) {
    EXPECT_EQ(error.code(), platform::URLError::Code::cannotConnectToHost);
  }
  // A well-formed URL with a scheme that is not HTTP, so it gets past URL::make and has to be
  // turned down by send.
  platform::URLRequest notHTTP(*platform::URL::make("file:///etc/hostname"));
  EXPECT_THROW(transport->send(notHTTP, DriveHTTPBody::none(), {}), platform::URLError);
}

TEST_F(URLSessionDriveTransportTest, FileBodiesAndDownloadsCountIntoTheCurrentProgress) {
  // So that a long upload or fetch shows its bytes as they go.
  const auto big = contentOfSize(2 * 1024 * 1024 + 3);
  const auto file = folder.write("big", big);
  const auto dest = folder.path() / "dest";
  const auto bytes = [](const std::string& text) { return static_cast<std::int64_t>(text.size()); };
  auto progress = platform::Progress::make(0);
  {
    const platform::CurrentProgress current(progress);
    transport->send(request("/echo", "PUT"), DriveHTTPBody::file(file), {});
    EXPECT_EQ(progress->completedUnitCount(), bytes(big));
    // Bodies in memory and error documents are no file's bytes.
    transport->send(request("/echo", "PUT"), DriveHTTPBody::data(dataFromString("small")), {});
    transport->download(request("/status/404"), dest, {});
    // Still 2097155, the size of the uploaded file: neither the body in memory nor the 404's
    // document added to it.
    EXPECT_EQ(progress->completedUnitCount(), bytes(big));
    transport->download(request("/object"), dest, {});
    // 2097155 uploaded and 3145745 downloaded bytes, 5242900 together.
    EXPECT_EQ(progress->completedUnitCount(), bytes(big) + bytes(objectContent));
  }
  // The scope has ended and this progress is no longer the current one, so a further download must
  // leave its count alone.
  transport->download(request("/object"), dest, {});
  EXPECT_EQ(progress->completedUnitCount(), bytes(big) + bytes(objectContent));
}

TEST_F(URLSessionDriveTransportTest, AnUploadMovesAsItsBytesReachTheServer) {
  // Bytes handed to this machine's send queue have not moved yet: an upload that a slow
  // server keeps taking outlasts the idle timeout, one whose server stopped taking its
  // bytes times out, and the current progress counts only what the server took.
  // Pauses far shorter than the idle timeout, so that a loaded machine's hiccups never pass for a stall.
  constexpr auto idle = 3s;
  constexpr std::size_t stopAt = 64 * 1024;
  struct Case {
    const char* name;
    std::size_t size;
    std::optional<std::size_t> stopReadingAfter;
  };
  const Case cases[] = {
      // 50 takes of 4 KiB, 150 ms apart: over twice the idle timeout, moving all along.
      {"a slow server", 200 * 1024, std::nullopt},
      // Far more than the server takes, so that most of it waits in this machine's queues.
      {"a server that stopped reading", 768 * 1024, stopAt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto contents = contentOfSize(c.size);
    const auto file = folder.write("upload", contents);
    // The slow upload needs about 50 × 150 ms = 7.5 s, above the idle limit of 3 s and well below
    // the 60 s for the whole, so the idle limit is the one being tested.
    URLSessionDriveTransport slow(sessionWith(idle, 60s));
    testsupport::SlowReadingProxy proxy(local.port(), {.chunk = 4096, .pause = 150ms, .stopReadingAfter = c.stopReadingAfter});
    platform::URLRequest put(*platform::URL::make(proxy.origin() + "/echo"));
    put.httpMethod = "PUT";
    // The upload goes over a connection that an exchange before it opened, whose socket
    // curl opened then.
    slow.send(platform::URLRequest(*platform::URL::make(proxy.origin() + "/echo")), DriveHTTPBody::none(), {});
    auto progress = platform::Progress::make(0);
    const platform::CurrentProgress current(progress);
    const auto started = std::chrono::steady_clock::now();
    if (!c.stopReadingAfter) {
      const auto answer = slow.send(put, DriveHTTPBody::file(file), {});
      EXPECT_EQ(answer.status, 200);
      const auto seen = requests();
      EXPECT_EQ(seen.back().body, contents);
      // The last two requests are the GET that opened the connection and this upload.
      EXPECT_EQ(seen.back().remotePort, seen[seen.size() - 2].remotePort) << "not the same connection";
      EXPECT_EQ(progress->completedUnitCount(), static_cast<std::int64_t>(c.size));
      // What makes the case: the proxy's pauses alone make it outlast the idle timeout.
      EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * idle);
      continue;
    }
    try {
      slow.send(put, DriveHTTPBody::file(file), {});
      ADD_FAILURE() << "no timeout";
    } catch (const platform::URLError& error) {
      EXPECT_EQ(error.code(), platform::URLError::Code::timedOut);
    }
    // All the server took (less the request's head), and no more than the little its
    // receive buffer holds beyond that; never what only reached this machine's queues.
    EXPECT_GE(progress->completedUnitCount(), static_cast<std::int64_t>(stopAt - 4096));
    // With the bound above, the count must lie between 61440 and 131072 of the file's 786432
    // bytes. Counting bytes when they are handed to the socket would overshoot this as soon as the
    // queues took more.
    EXPECT_LE(progress->completedUnitCount(), static_cast<std::int64_t>(stopAt + 64 * 1024));
  }
}

}  // namespace
