/*
 * Checks the requests built for WorkOS sign-in and for the Quillmere GraphQL call, and the reading
 * of their answers. Nothing is sent: the builders return an optional request or URL, which the
 * tests compare as text, and the answers are JSON literals. The path runs from the authorize URL
 * through the code exchange or refresh to a TokenResponse, which stored() turns into a
 * StoredSession. A base URL that cannot be used gives no request, whereas a token answer of the
 * wrong shape throws.
 */
#include "VabeKit/service/SessionWorkOS.h"

#include <gtest/gtest.h>

#include <cmath>

#include "VabeKit/JSONShape.h"

using namespace VabeKit;

namespace {

// Overrides the client id and both base URLs on top of the production values, so the expected
// texts below depend on nothing else in the environment.
QuillmereEnvironment environment(const std::string& workos = "https://auth.example.com") {
  auto env = QuillmereEnvironment::production();
  env.workosApiUrl = workos;
  env.workosClientId = "client_ABC";
  env.apiUrl = "https://api.example.com";
  return env;
}

// Dereferences the body unchecked, so the request passed in must carry one.
std::string bodyOf(const platform::URLRequest& request) { return stringFromData(*request.httpBody); }

}  // namespace

TEST(WorkOS, AuthorizeUrlQueryOrderAndEncoding) {
  // With or without a trailing slash the origin must give the same URL, so joining the path may
  // not double the slash.
  for (const char* origin : {"https://auth.example.com", "https://auth.example.com/"}) {
    const auto url = WorkOS::authorizeURL(environment(origin), "http://127.0.0.1:5000/callback", "E9Mel-_x", "st+a te&=#");
    ASSERT_TRUE(url);
    // In the query the redirect's colons and slashes stay as they are, while the state has its
    // reserved characters escaped: "st+a te&=#" becomes st%2Ba%20te%26%3D%23. A bare & or # would
    // end the state early, and a bare + could be read back as a space.
    EXPECT_EQ(url->absoluteString(),
              "https://auth.example.com/user_management/authorize?client_id=client_ABC"
              "&redirect_uri=http://127.0.0.1:5000/callback&response_type=code&code_challenge=E9Mel-_x"
              "&code_challenge_method=S256&state=st%2Ba%20te%26%3D%23&provider=authkit");
  }
  EXPECT_FALSE(WorkOS::authorizeURL(environment("auth example"), "r", "c", "s"));
  EXPECT_FALSE(WorkOS::authorizeURL(environment(""), "r", "c", "s"));
}

TEST(WorkOS, CodeExchangeForm) {
  // Two trailing slashes are trimmed as well, not just one.
  const auto request = WorkOS::codeExchange(environment("https://auth.example.com//"), "code 1+2", "ver~if.ier_-",
                                            "http://127.0.0.1:5000/callback");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url.absoluteString(), "https://auth.example.com/user_management/authenticate");
  EXPECT_EQ(request->httpMethod, "POST");
  EXPECT_EQ(request->timeoutInterval.count(), 60.0);
  EXPECT_EQ(request->allHTTPHeaderFields(),
            (platform::HTTPHeaderFields{{"Content-Type", "application/x-www-form-urlencoded"}}));
  // Form values are escaped more strictly than the authorize query: the redirect's colons and
  // slashes become %3A and %2F here. A space is written %20, not +, and the unreserved characters
  // ~ . _ - in the verifier pass through unchanged.
  EXPECT_EQ(bodyOf(*request),
            "grant_type=authorization_code&client_id=client_ABC&code=code%201%2B2&code_verifier=ver~if.ier_-"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback");
}

TEST(WorkOS, RefreshSendsTheOrganizationLastOnlyWhenGiven) {
  EXPECT_EQ(bodyOf(*WorkOS::refresh(environment(), "rt/1", std::nullopt)),
            "grant_type=refresh_token&client_id=client_ABC&refresh_token=rt%2F1");
  EXPECT_EQ(bodyOf(*WorkOS::refresh(environment(), "rt", std::string("org_1"))),
            "grant_type=refresh_token&client_id=client_ABC&refresh_token=rt&organization_id=org_1");
  // What decides is whether the optional is set, not what it holds: a set value adds the field
  // even with no text after the equals sign.
  EXPECT_EQ(bodyOf(*WorkOS::refresh(environment(), "rt", std::string())),
            "grant_type=refresh_token&client_id=client_ABC&refresh_token=rt&organization_id=");
}

TEST(WorkOS, TokenRequestsGoOnlyWhereSecretsMayTravel) {
  EXPECT_TRUE(WorkOS::refresh(environment("http://127.0.0.1:9"), "rt", std::nullopt));
  EXPECT_TRUE(WorkOS::refresh(environment("http://localhost:9"), "rt", std::nullopt));
  EXPECT_FALSE(WorkOS::refresh(environment("http://auth.example.com"), "rt", std::nullopt));
  EXPECT_FALSE(WorkOS::codeExchange(environment("not a url"), "c", "v", "r"));
}

TEST(WorkOS, Base64url) {
  // RFC 7636, appendix B: the verifier's 32 octets.
  const Data octets{116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186,
                    22, 212, 37, 77, 105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121};
  // The 32 octets are 256 bits, which take 43 characters of 6 bits, and the padding sign that
  // would fill up to 44 is left out. The first three octets, 116 24 223, split into 29, 1, 35 and
  // 31, which is "dBjf".
  EXPECT_EQ(WorkOS::base64url(octets), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
}

TEST(TokenResponse, Reading) {
  const auto full = TokenResponse::fromJSON(nlohmann::json::parse(
      R"({"access_token":"a","refresh_token":"r","organization_id":"org_1","expires_in":3600,
          "user":{"email":"ada@example.com","id":"user_1"},"authentication_method":"SSO"})"));
  // Keys the reader does not use, such as the user's id and authentication_method, are ignored
  // rather than refused.
  EXPECT_EQ(full, (TokenResponse{"a", "r", "org_1", 3600.0, TokenResponse::User{"ada@example.com"}}));
  // A null organization and a missing lifetime both read as nullopt. An empty user object still
  // gives a User, one without an email, which differs from having no user at all.
  EXPECT_EQ(TokenResponse::fromJSON(nlohmann::json::parse(R"({"access_token":"a","refresh_token":"r","organization_id":null,"user":{}})")),
            (TokenResponse{"a", "r", std::nullopt, std::nullopt, TokenResponse::User{}}));
  // Values are not converted: a lifetime sent as the string "3600" is refused, not parsed.
  // Optional fields may be absent, but when present they must have the right type.
  for (const char* text : {R"({"access_token":"a"})", R"({"access_token":"a","refresh_token":1})",
                           R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})",
                           R"({"access_token":"a","refresh_token":"r","user":"ada"})",
                           R"({"access_token":"a","refresh_token":"r","user":{"email":3}})", "[]"}) {
    EXPECT_THROW(TokenResponse::fromJSON(nlohmann::json::parse(text)), JSONShapeError) << text;
  }
}

TEST(TokenResponse, ALifetimeWhoseExpiryCannotBeStoredIsRefused) {
  const auto received = platform::dateFromSeconds(1'700'000'000);
  // The bounds count as in range on both sides: 3155760000 is read and 3155760001 is not. Expiry
  // is kept in milliseconds, so 1e306 seconds would become 1e309, beyond what a double holds, and
  // an infinite expiry cannot be written to the token file.
  const struct {
    const char* expiresIn;
    bool read;
  } cases[] = {{"3600", true},  {"0", true},      {"3155760000", true},  {"-3155760000", true},
               {"3155760001", false}, {"1e306", false}, {"-1e306", false}, {"1.7976931348623157e308", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiresIn);
    const auto answer =
        nlohmann::json::parse(std::string(R"({"access_token":"a","refresh_token":"r","expires_in":)") + c.expiresIn + "}");
    if (c.read) {
      EXPECT_TRUE(std::isfinite(TokenResponse::fromJSON(answer).stored(received, std::nullopt).expiresAt));
    } else {
      // Catches by hand instead of using EXPECT_THROW, because the key and the description of the
      // error are checked too.
      try {
        (void)TokenResponse::fromJSON(answer);
        ADD_FAILURE() << "read";
      } catch (const JSONShapeError& error) {
        EXPECT_EQ(error.key(), "expires_in");
        EXPECT_EQ(error.description(), "the lifetime in \"expires_in\" is out of range");
      }
    }
  }
}

TEST(TokenResponse, StoredSession) {
  const auto received = platform::dateFromSeconds(1'700'000'000);
  const TokenResponse hour{"a", "r", std::nullopt, 3600.0, std::nullopt};
  // 1,700,000,000 s plus 3600 s, times 1000, gives the expiry in milliseconds. The answer names no
  // organization, so the one passed in is kept.
  EXPECT_EQ(hour.stored(received, std::string("org_kept")), (StoredSession{"a", "r", "org_kept", 1'700'003'600'000.0}));
  const TokenResponse noLifetime{"a", "r", "org_named", std::nullopt, std::nullopt};
  // Without a lifetime the session counts as lasting 300 seconds. An organization named in the
  // answer wins over the one passed in.
  EXPECT_EQ(noLifetime.stored(received, std::string("org_kept")), (StoredSession{"a", "r", "org_named", 1'700'000'300'000.0}));
  EXPECT_EQ(noLifetime.stored(received, std::nullopt).orgId, "org_named");
}

TEST(PersonalOrganization, Request) {
  // Pins the length of the query text, so an edit that changes it must be made here as well.
  EXPECT_EQ(std::string_view(PersonalOrganization::kDocument).size(), 202u);
  const auto request = PersonalOrganization::request("https://api.example.com/", "tok");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url.absoluteString(), "https://api.example.com/graphql");
  EXPECT_EQ(request->timeoutInterval.count(), 30.0);
  EXPECT_EQ(stringFromData(*request->httpBody),
            nlohmann::json({{"query", PersonalOrganization::kDocument}}).dump());
  EXPECT_FALSE(PersonalOrganization::request("nope", "tok"));
}

TEST(PersonalOrganization, Readings) {
  using Answer = PersonalOrganization::Answer;
  const std::string kDefault = "Quillmere did not name your organization";
  struct Case {
    const char* body;
    Answer answer;
  };
  // Errors are looked at before data: the second case names an organization and is still refused.
  // A refusal takes the message the answer supplies and falls back to kDefault when there is none,
  // as with an error that has just a code.
  const Case cases[] = {
      {R"({"data":{"provisionPersonalOrganization":{"__typename":"ProvisionPersonalOrganizationSuccess","organizationId":"org_9"}}})",
       Answer::organization("org_9")},
      {R"({"errors":[{"message":"no"}],"data":{"provisionPersonalOrganization":{"__typename":"ProvisionPersonalOrganizationSuccess","organizationId":"org_9"}}})",
       Answer::refused("no")},
      {R"({"errors":[{"code":1}]})", Answer::refused(kDefault)},
      {R"({"data":{"provisionPersonalOrganization":{"__typename":"ProvisionPersonalOrganizationSuccess","organizationId":""}}})",
       Answer::refused(kDefault)},
      {R"({"data":{"provisionPersonalOrganization":{"__typename":"ProvisionPersonalOrganizationSuccess","organizationId":"","message":"later"}}})",
       Answer::refused("later")},
      {R"({"data":{"provisionPersonalOrganization":{"__typename":"InvalidInput","message":"bad"}}})", Answer::refused("bad")},
      {R"({"data":{"provisionPersonalOrganization":null}})", Answer::refused(kDefault)},
      {R"({"data":null})", Answer::refused(kDefault)},
      {"", Answer::refused(kDefault)},
  };
  // Reading does not throw on a body it cannot use; it answers with a refusal, so callers have one
  // result type to handle.
  for (const auto& c : cases) EXPECT_EQ(PersonalOrganization::read(dataFromString(c.body)), c.answer) << c.body;
}
