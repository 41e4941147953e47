// The sign-in's redirect listener with a real HTTP client on 127.0.0.1.
#include "platform/net/LoopbackRedirect.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/tasks/Task.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"

using namespace platform;

namespace {

// Fetches `url` and returns its status. The body is appended to `body` piece by piece, so one that
// comes in several calls is whole at the end.
long get(URLSession& session, const std::string& url, std::string* body = nullptr) {
  URLRequest request(*URL::make(url), std::chrono::seconds(30));
  return session
      .data(request,
            [&](long, std::span<const std::uint8_t> bytes) {
              if (body) body->append(bytes.begin(), bytes.end());
              return true;
            },
            {})
      .statusCode;
}

}  // namespace

TEST(LoopbackRedirectListener, TakesExactlyOneRedirectOnLoopback) {
  LoopbackRedirectListener listener;
  EXPECT_EQ(listener.redirectURI(), "http://127.0.0.1:" + std::to_string(listener.port()) + "/callback");
  URLSession session;
  long strayStatus = 0, redirectStatus = 0;
  std::string page;
  // The requests run on their own thread because waitForRedirect blocks this one. The stray
  // request goes first: its 404 must not end the wait, or the redirect after it would find nobody
  // listening.
  std::thread browser([&] {
    strayStatus = get(session, "http://127.0.0.1:" + std::to_string(listener.port()) + "/favicon.ico");
    redirectStatus = get(session, listener.redirectURI() + "?code=c%2F1&state=s", &page);
  });
  const auto items = listener.waitForRedirect(std::chrono::seconds(60), {});
  // The thread writes both statuses and the page without a lock, so they are read only after the
  // join.
  browser.join();
  // The values arrive decoded: c%2F1 becomes c/1.
  EXPECT_EQ(items, (std::map<std::string, std::string>{{"code", "c/1"}, {"state", "s"}}));
  EXPECT_EQ(strayStatus, 404);
  EXPECT_EQ(redirectStatus, 200);
  EXPECT_NE(page.find("go back to Vabe"), std::string::npos);

  // The listener is closed: nothing more is taken.
  EXPECT_THROW(get(session, listener.redirectURI()), URLError);
  // A second wait is refused as a misuse, not answered with a timeout.
  EXPECT_THROW(listener.waitForRedirect(std::chrono::seconds(1), {}), std::logic_error);
}

TEST(LoopbackRedirectListener, GivesUpAfterItsTimeLimitOrWhenCancelled) {
  LoopbackRedirectListener quiet;
  try {
    // The empty stop token can never ask for a stop, so only the time limit can end this wait.
    quiet.waitForRedirect(std::chrono::milliseconds(50), {});
    FAIL();
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::Code::timedOut);
  }

  LoopbackRedirectListener waiting;
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  // The stop comes after about 50 milliseconds against a limit of five minutes, so the error shows
  // that the stop ended the wait.
  EXPECT_THROW(waiting.waitForRedirect(std::chrono::minutes(5), stop.get_token()), CancellationError);
  canceller.join();
}
