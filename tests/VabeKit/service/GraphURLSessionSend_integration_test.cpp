// The send operation over libcurl against a server on 127.0.0.1: the request goes out
// exactly as built, the answer comes back whole with its content type.
#include "VabeKit/service/GraphURLSessionSend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "VabeKit/service/Graph.h"
#include "platform/tasks/Task.h"
#include "platform/net/URLError.h"
#include "support/LoopbackServer.h"

using namespace VabeKit;

namespace {

// A copy of what the server received, kept because the httplib request does not outlive its
// handler.
struct Seen {
  std::string method, path, body;
  httplib::Headers headers;
};

// Starts a fresh loopback server for each test. Handlers run on the server's threads while the
// test body runs on its own, so what they share is either atomic or guarded by the mutex.
class URLSessionSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Post("/graphql", [this](const httplib::Request& request, httplib::Response& response) {
      remember(request);
      response.status = 200;
      response.set_content(R"({"data":{"q":{"ok":true}}})", "application/graphql-response+json; charset=utf-8");
    });
    server.server().Post("/big", [](const httplib::Request&, httplib::Response& response) {
      // One byte past the limit, the smallest body that has to fail.
      response.set_content(std::string(URLSessionSend::answerLimit + 1, 'x'), "text/plain");
    });
    server.server().Post("/devices/d/pause", [this](const httplib::Request& request, httplib::Response& response) {
      remember(request);
      response.status = 204;
    });
    // Answers once the test ends, or after two minutes: only a cancel ends a wait for it soon.
    server.server().Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
      // Polls every 5 ms so that the handler notices the release soon; the deadline keeps it from
      // running on if no release comes.
      for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
           !released && std::chrono::steady_clock::now() < giveUp;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      response.set_content("late", "text/plain");
    });
    // Started after the routes are registered, so no request can arrive before its handler exists.
    server.start();
  }

  void TearDown() override {
    // Set before stopping: a /slow handler still in its loop would otherwise hold its server
    // thread for up to two minutes.
    released = true;
    server.stop();
  }

  void remember(const httplib::Request& request) {
    std::lock_guard guard(mutex);
    seen = Seen{request.method, request.path, request.body, request.headers};
  }

  testsupport::LoopbackServer server;
  std::atomic<bool> released{false};
  std::mutex mutex;
  Seen seen;
  URLSessionSend send;
};

}  // namespace

TEST_F(URLSessionSendTest, SendsTheRequestAsBuiltAndReadsTheAnswer) {
  const auto request = Graph::request(server.origin(), "secret-token", "query Q { q { ok } }", nlohmann::json{{"a", 1}},
                                      std::nullopt, 30);
  ASSERT_TRUE(request);
  const ServiceAnswer answer = send(*request, {});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "application/graphql-response+json; charset=utf-8");
  EXPECT_EQ(stringFromData(answer.body), R"({"data":{"q":{"ok":true}}})");

  // Taken only after send has returned; held during the call, it would block the handler in
  // remember and the answer would not come.
  std::lock_guard guard(mutex);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, R"({"query":"query Q { q { ok } }","variables":{"a":1}})");
  // Returns a marker for a missing header, so that absence is not mistaken for an empty value.
  auto header = [&](const char* name) {
    const auto found = seen.headers.find(name);
    return found == seen.headers.end() ? std::string("<absent>") : found->second;
  };
  EXPECT_EQ(header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("Accept"), "application/graphql-response+json, application/json;q=0.9");
  EXPECT_EQ(header("User-Agent"), "<absent>");  // nothing of libcurl's own
}

// libcurl by default labels a POST body as form data; this checks that no such header reaches the
// server when the request sets none. The 204 answer likewise has no content type, which must read
// as absent rather than as an empty string.
TEST_F(URLSessionSendTest, PostWithoutBodyAddsNoContentType) {
  platform::URLRequest request(*platform::URL::make(server.origin() + "/devices/d/pause"), std::chrono::seconds(20));
  request.httpMethod = "POST";
  request.setValue("Bearer device-secret", "Authorization");
  const auto answer = send(request, {});
  EXPECT_EQ(answer.status, 204);
  EXPECT_FALSE(answer.contentType);
  std::lock_guard guard(mutex);
  EXPECT_EQ(seen.headers.count("Content-Type"), 0u);
  EXPECT_EQ(seen.body, "");
}

TEST_F(URLSessionSendTest, AnswerLargerThanTheLimitFails) {
  platform::URLRequest request(*platform::URL::make(server.origin() + "/big"));
  request.httpMethod = "POST";
  EXPECT_THROW(send(request, {}), platform::URLError);
}

TEST_F(URLSessionSendTest, CredentialsNeverGoToARemotePlainHttpOrigin) {
  // Built by hand: the builders refuse such origins already. Nothing is sent.
  platform::URLRequest request(*platform::URL::make("http://192.0.2.1:9/graphql"), std::chrono::seconds(1));
  request.httpMethod = "POST";
  request.setValue("Bearer secret-token", "Authorization");
  try {
    send(request, {});
    FAIL() << "sent";
  } catch (const platform::URLError& error) {
    // The badRequest code tells a refusal of the request itself from a failed connection or a
    // timeout, which would also arrive as URLError. The message must not repeat the token, since
    // error texts tend to end up in logs.
    EXPECT_EQ(error.code(), platform::URLError::Code::badRequest);
    EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
  }
}

TEST_F(URLSessionSendTest, NoAnswerFailsAndCancellationEndsTheWait) {
  // Relies on nothing listening on this loopback port, so that the connection fails.
  platform::URLRequest closed(*platform::URL::make("http://127.0.0.1:1/graphql"), std::chrono::seconds(5));
  EXPECT_THROW(send(closed, {}), platform::URLError);

  std::stop_source stop;
  platform::URLRequest slow(*platform::URL::make(server.origin() + "/slow"), std::chrono::seconds(30));
  // Cancels from a second thread because send blocks this one. The 100 ms give the request time to
  // get under way, and the 30-second timeout is far enough off that the wait ends by the stop
  // token.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  // The type matters: a cancelled wait throws CancellationError, not the URLError of a failed one.
  // EXPECT_THROW also catches other exceptions, so the join below is reached either way;
  // destroying a thread that is still joinable would end the process.
  EXPECT_THROW(send(slow, stop.get_token()), platform::CancellationError);
  canceller.join();
}
