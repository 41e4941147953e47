// Sign-in end to end over the libcurl send against the fake service: the browser round
// trip, the code exchange, the personal organization, token.json, freshness and refresh.
#include "app/SignIn.h"

#include <gtest/gtest.h>

#include "VabeKit/service/GraphURLSessionSend.h"
#include "platform/net/URLError.h"
#include "support/FakeBrowser.h"
#include "support/FakeService.h"
#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using testsupport::FakeService;

namespace {

// Drives app::signIn and app::currentSession against a fake identity service, with a fake browser
// and a clock that the tests set by hand. Each test gets its own service, browser, temporary
// folder and token path from the fixture. A test signs in or asks for the current session, then
// compares what came back, or the error's text, with the token file and with the requests the
// service logged. To make a session old, a test moves the shared clock field instead of waiting.
class SignInTest : public ::testing::Test {
 protected:
  app::SignInSettings settings() {
    app::SignInSettings settings;
    settings.timeLimit = std::chrono::seconds(60);
    settings.openBrowser = browser.opener();
    // The lambda reads the fixture's field at each call, so a later assignment to now also reaches
    // settings that were handed out before it.
    settings.now = [this] { return now; };
    return settings;
  }

  // Turns the outcome into text that a test can compare. An unexpected success gives the marker
  // below and so shows up as a mismatch; an exception of another type passes through and fails the
  // test.
  std::string signInError() {
    try {
      app::signIn(service.environment(), tokenFile, send.operation(), settings(), {});
    } catch (const app::SignInError& error) {
      return error.description();
    }
    return "<signed in>";
  }

  FakeService service;
  testsupport::FakeBrowser browser;
  testsupport::TemporaryFolder folder;
  // Built from folder, so it has to stay declared after it.
  std::filesystem::path tokenFile = folder / "qm/token.json";
  URLSessionSend send;
  // Taken once per test: time stands still until a test assigns a new value, which is what allows
  // exact expiry comparisons.
  platform::Date now = platform::now();
};

}  // namespace

TEST_F(SignInTest, SignsInThroughTheBrowserAndSavesTheSession) {
  // A umask of 0 takes no permission bits away, so the 0600 and 0700 checked below have to come
  // from the code that makes the file and its folder.
  testsupport::ScopedUmask loose(0);
  service.setTokenLifetime(3600);
  const auto signedIn = app::signIn(service.environment(), tokenFile, send.operation(), settings(), {});
  EXPECT_EQ(signedIn.email, "ada@example.com");
  EXPECT_FALSE(signedIn.provisioned);
  EXPECT_EQ(signedIn.session.orgId, "org_01ADA");
  EXPECT_EQ(StoredSession::subjectOf(signedIn.session.access), "user_01ADA");
  EXPECT_TRUE(signedIn.session.isFreshAt(now));
  // The expiry is kept in milliseconds: a lifetime of 3600 seconds adds 3'600'000 to the clock's
  // value.
  EXPECT_EQ(signedIn.session.expiresAt, platform::secondsSince1970(now) * 1000 + 3'600'000);
  EXPECT_TRUE(service.tokenAccepted(signedIn.session.access));

  EXPECT_EQ(StoredSession::loadFrom(tokenFile), signedIn.session);
  EXPECT_EQ(testsupport::modeOf(tokenFile), 0600u);
  EXPECT_EQ(testsupport::modeOf(tokenFile.parent_path()), 0700u);

  // The browser went to the authorize page and came back to the listener.
  browser.wait();
  const auto visited = browser.visited();
  // An assertion rather than an expectation, because the next lines index both entries.
  ASSERT_EQ(visited.size(), 2u);
  EXPECT_TRUE(visited[0].starts_with(service.origin() + "/user_management/authorize?client_id="));
  EXPECT_TRUE(visited[1].starts_with("http://127.0.0.1:"));
  EXPECT_EQ(browser.lastStatus(), 200);

  // No secret in the request log: codes and verifiers travel only in bodies, tokens are redacted.
  for (const auto& request : service.requests()) EXPECT_NE(request.header("authorization"), signedIn.session.access);
}

TEST_F(SignInTest, AUserWithoutOrganizationGetsAPersonalOne) {
  service.setUser({"user_02BOB", "bob@example.com", std::nullopt});
  const auto signedIn = app::signIn(service.environment(), tokenFile, send.operation(), settings(), {});
  EXPECT_TRUE(signedIn.provisioned);
  ASSERT_TRUE(signedIn.session.orgId);
  EXPECT_EQ(signedIn.session.orgId, service.user().organizationId);
  // The access token itself has to belong to the new organization, not just the saved orgId. That
  // is what the second authenticate request counted below brings.
  EXPECT_EQ(service.sessionOf(signedIn.session.access)->organizationId, signedIn.session.orgId);
  // 300'000 milliseconds are five minutes, the lifetime assumed when the answer gives none.
  EXPECT_EQ(signedIn.session.expiresAt, platform::secondsSince1970(now) * 1000 + 300'000);  // no lifetime named
  EXPECT_EQ(service.requestsTo("/user_management/authenticate").size(), 2u);  // the exchange, then the refresh
}

TEST_F(SignInTest, ARefusedSignInChangesNothing) {
  service.refuseNextSignIn("access_denied");
  EXPECT_EQ(signInError(), "Sign-in did not go through: access_denied.");
  EXPECT_FALSE(std::filesystem::exists(tokenFile));
  // The refusal comes back in the redirect in place of a code, so there is nothing to exchange.
  EXPECT_TRUE(service.requestsTo("/user_management/authenticate").empty());
}

TEST_F(SignInTest, ALifetimeBeyondAnySaneRangeLeavesTheStoredSessionReadable) {
  service.setTokenLifetime(600);
  const auto first = app::signIn(service.environment(), tokenFile, send.operation(), settings(), {}).session;
  // The raw bytes are kept so that the checks below notice any rewrite of the file, even one that
  // would load as an equal session.
  const std::string stored = testsupport::TemporaryFolder::read(tokenFile);

  // Its expiry would overflow to infinity, which token.json cannot hold.
  service.setTokenLifetime(1e306);
  // 1e306 seconds would be 1e309 milliseconds, above the largest double of about 1.8e308.
  const std::string refused =
      "The identity provider's answer could not be read: the lifetime in \"expires_in\" is out of range.";
  EXPECT_EQ(signInError(), refused);
  EXPECT_EQ(testsupport::TemporaryFolder::read(tokenFile), stored);

  // The same for a refresh.
  now = platform::dateFromSeconds(first.expiresAt / 1000);
  try {
    app::currentSession(service.environment(), tokenFile, send.operation(), settings().now, {});
    // Unlike FAIL, this does not leave the test, so the file is still compared afterwards.
    ADD_FAILURE() << "refreshed";
  } catch (const app::SignInError& error) {
    EXPECT_NE(error.description().find(refused), std::string::npos) << error.description();
  }
  EXPECT_EQ(testsupport::TemporaryFolder::read(tokenFile), stored);
  EXPECT_EQ(StoredSession::loadFrom(tokenFile), first);
}

TEST_F(SignInTest, ARedirectFromAnotherSignInIsRefusedBeforeAnyExchange) {
  // A browser that comes back with another state (a forged redirect).
  platform::URLSession session;
  // Held by the test and not by the opener, so that the opener can return at once while the
  // requests run on.
  std::thread forger;
  auto forged = settings();
  forged.openBrowser = [&](const platform::URL& url) {
    // The address is copied because the opener's parameter may be gone by the time the thread
    // reads it.
    forger = std::thread([&, url] {
      platform::URLRequest authorize(url, std::chrono::seconds(30));
      const auto answer = session.data(authorize, [](long, auto) { return true; }, {});
      std::string location;
      for (const auto& [name, value] : answer.headerFields)
        if (platform::headerNamesEqual(name, "Location")) location = value;
      // Cuts the address at its state and appends another: "...?code=X&state=abc" becomes
      // "...?code=X&state=forged". The code stays as issued, so the state alone gives the forgery
      // away.
      location = location.substr(0, location.find("&state=")) + "&state=forged";
      session.data(platform::URLRequest(*platform::URL::make(location)), [](long, auto) { return true; }, {});
    });
    return true;
  };
  try {
    app::signIn(service.environment(), tokenFile, send.operation(), forged, {});
    FAIL();
  } catch (const app::SignInError& error) {
    EXPECT_EQ(error.description(), "The browser came back from another sign-in; nothing was changed. Sign in again.");
  }
  // The thread uses session, a local of this test, by reference. Joining ends that use before
  // session is destroyed, and before the request log is checked.
  forger.join();
  EXPECT_TRUE(service.requestsTo("/user_management/authenticate").empty());
  EXPECT_FALSE(std::filesystem::exists(tokenFile));
}

TEST_F(SignInTest, TheBrowserThatNeverComesBackTimesOut) {
  auto quiet = settings();
  // Reports that a browser was opened but visits nothing, so only the time limit can end the wait.
  quiet.openBrowser = [](const platform::URL&) { return true; };
  quiet.timeLimit = std::chrono::milliseconds(100);
  try {
    app::signIn(service.environment(), tokenFile, send.operation(), quiet, {});
    FAIL() << "signed in";
  } catch (const app::SignInError& error) {
    EXPECT_EQ(error.description(),
              "The browser did not come back within 100 ms; nothing was changed. Sign in again (vabe-app sign in), and "
              "open the page it shows.");
  }
  EXPECT_FALSE(std::filesystem::exists(tokenFile));
}

TEST_F(SignInTest, ASessionIsRefreshedOnlyWhenNoLongerFresh) {
  service.setTokenLifetime(600);
  const auto first = app::signIn(service.environment(), tokenFile, send.operation(), settings(), {}).session;
  // Counted here so that the next check shows that no further request was made.
  const auto exchanges = service.requestsTo("/user_management/authenticate").size();

  // Fresh: taken as it is.
  EXPECT_EQ(app::currentSession(service.environment(), tokenFile, send.operation(), settings().now, {}), first);
  EXPECT_EQ(service.requestsTo("/user_management/authenticate").size(), exchanges);

  // Exactly a minute left: refreshed, for the same organization, and saved.
  now = platform::dateFromSeconds(first.expiresAt / 1000 - 60);
  const auto refreshed = app::currentSession(service.environment(), tokenFile, send.operation(), settings().now, {});
  EXPECT_NE(refreshed.access, first.access);
  EXPECT_NE(refreshed.refresh, first.refresh);
  EXPECT_EQ(refreshed.orgId, first.orgId);
  EXPECT_TRUE(refreshed.isFreshAt(now));
  EXPECT_EQ(StoredSession::loadFrom(tokenFile), refreshed);
  // The refresh replaced the refresh token and spent the old one, which the last part of this test
  // relies on.
  EXPECT_FALSE(service.refreshTokenValid(first.refresh));
  const auto form = service.requestsTo("/user_management/authenticate").back().body;
  EXPECT_NE(form.find("grant_type=refresh_token"), std::string::npos);
  EXPECT_NE(form.find("&organization_id=org_01ADA"), std::string::npos);

  // A refresh token the identity provider no longer takes ends the session.
  StoredSession stale = refreshed;
  stale.refresh = first.refresh;
  // An expiry of 0 forces a refresh, and that refresh presents the spent token set above.
  stale.expiresAt = 0;
  stale.saveTo(tokenFile);
  try {
    app::currentSession(service.environment(), tokenFile, send.operation(), settings().now, {});
    FAIL();
  } catch (const app::SignInError& error) {
    EXPECT_EQ(error.description(),
              "Your Quillmere session has ended; sign in again (vabe-app sign in): the refresh token is not valid");
  }
}

TEST_F(SignInTest, NoSessionYet) {
  try {
    app::currentSession(service.environment(), tokenFile, send.operation(), settings().now, {});
    FAIL();
  } catch (const app::SignInError& error) {
    EXPECT_EQ(error.description(), "You are not signed in to Quillmere; sign in first (vabe-app sign in).");
  }
}
