// Our sign-in requests against a real OAuth 2.0 server (@node-oauth/oauth2-server)
// routed at the identity provider's paths: it takes our authorize URL, our code
// exchange with PKCE and our refresh, and refuses a wrong verifier.
#include <gtest/gtest.h>

#include "VabeKit/JSONShape.h"
#include "VabeKit/service/GraphURLSessionSend.h"
#include "VabeKit/service/SessionWorkOS.h"
#include "app/SignInPKCE.h"
#include "platform/net/LoopbackRedirect.h"
#include "support/FakeBrowser.h"
#include "support/ServicePeerTest.h"

using namespace VabeKit;

namespace {

constexpr char kClient[] = "client_PEER";

struct OAuthServer {
  static constexpr const char* script = "oauth-server.cjs";
  static std::vector<std::string> arguments() { return {kClient}; }
};

class OAuthPeer : public testsupport::ServicePeerTest<OAuthServer> {
 protected:
  void SetUp() override {
    ServicePeerTest::SetUp();
    if (IsSkipped()) return;
    env = QuillmereEnvironment::production();
    env.workosApiUrl = peerOrigin("/");
    env.workosClientId = kClient;
  }

  // The browser round trip: gives the code the redirect brought, after checking its state.
  std::string authorize(platform::LoopbackRedirectListener& listener, const app::PKCE& pkce) {
    const std::string state = app::makeSignInState();
    const auto url = WorkOS::authorizeURL(env, listener.redirectURI(), pkce.challenge, state);
    EXPECT_TRUE(url);
    testsupport::FakeBrowser browser;
    browser.open(*url);
    auto items = listener.waitForRedirect(std::chrono::seconds(60), {});
    EXPECT_EQ(items["state"], state);
    return items["code"];
  }

  ServiceAnswer exchange(const std::string& code, const std::string& verifier, const std::string& redirect) {
    const auto request = WorkOS::codeExchange(env, code, verifier, redirect);
    EXPECT_TRUE(request);
    return send(*request, {});
  }

  static TokenResponse tokensOf(const ServiceAnswer& answer) {
    return TokenResponse::fromJSON(parseJSON(stringFromData(answer.body)));
  }

  QuillmereEnvironment env;
  URLSessionSend send;
};

}  // namespace

TEST_F(OAuthPeer, CodeExchangeWithPkceThenRefresh) {
  platform::LoopbackRedirectListener listener;
  const auto pkce = app::PKCE::make();
  const std::string code = authorize(listener, pkce);
  ASSERT_FALSE(code.empty());

  const auto answer = exchange(code, pkce.verifier, listener.redirectURI());
  ASSERT_EQ(answer.status, 200) << stringFromData(answer.body);
  const auto tokens = tokensOf(answer);
  // The server names the lifetime left when it answers: an hour, or a second less once
  // its clock has ticked on.
  ASSERT_TRUE(tokens.expiresIn);
  EXPECT_GT(*tokens.expiresIn, 0.0);
  EXPECT_LE(*tokens.expiresIn, 3600.0);
  EXPECT_EQ(StoredSession::subjectOf(tokens.accessToken), "user_peer");
  const auto received = platform::now();
  const StoredSession session = tokens.stored(received, std::string("org_kept"));
  EXPECT_EQ(session.expiresAt, platform::secondsSince1970(received) * 1000 + *tokens.expiresIn * 1000);
  EXPECT_EQ(session.orgId, "org_kept");
  EXPECT_TRUE(session.isFreshAt(received));

  const auto refreshed = send(*WorkOS::refresh(env, session.refresh, std::nullopt), {});
  ASSERT_EQ(refreshed.status, 200) << stringFromData(refreshed.body);
  const auto newTokens = tokensOf(refreshed);
  EXPECT_NE(newTokens.refreshToken, tokens.refreshToken);
  EXPECT_NE(newTokens.accessToken, tokens.accessToken);

  // The old refresh token was used up.
  EXPECT_EQ(send(*WorkOS::refresh(env, session.refresh, std::nullopt), {}).status, 400);
}

TEST_F(OAuthPeer, AWrongVerifierIsRefused) {
  platform::LoopbackRedirectListener listener;
  const auto pkce = app::PKCE::make();
  const std::string code = authorize(listener, pkce);
  const auto answer = exchange(code, app::PKCE::make().verifier, listener.redirectURI());
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(parseJSON(stringFromData(answer.body)).value("error", ""), "invalid_grant");
}
