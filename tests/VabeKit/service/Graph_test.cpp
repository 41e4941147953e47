/*
 * Checks both halves of a GraphQL call without a network: how Graph::request turns an origin,
 * token, document and variables into a POST, and how Graph::answer turns a status and body into a
 * value, an error or a refusal. The request tests compare URL, headers and body exactly, and also
 * cover input that yields no request or no body. The answer test is a table whose rows fix which
 * part of a reply wins when several are present. No state is shared between tests.
 */
#include "VabeKit/service/Graph.h"

#include <gtest/gtest.h>

using namespace VabeKit;
using Answer = Graph::Answer;

namespace {

// The marker keeps a missing body apart from an empty one when a comparison fails.
std::string bodyOf(const platform::URLRequest& request) {
  return request.httpBody ? std::string(request.httpBody->begin(), request.httpBody->end()) : "<none>";
}

// The default field is the one used in the bodies of the Readings table, so a row for a missing
// field only has to name another one in its data.
Answer read(int status, const std::string& body, const std::string& field = "registerDevice") {
  return Graph::answer(field, status, dataFromString(body));
}

}  // namespace

TEST(GraphRequest, UrlMethodHeadersAndTimeout) {
  const auto request = Graph::request("https://api.example.com", "tok", "query Q { q }", std::nullopt, std::nullopt, 30);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url.absoluteString(), "https://api.example.com/graphql");
  EXPECT_EQ(request->httpMethod, "POST");
  EXPECT_EQ(request->timeoutInterval.count(), 30.0);
  const platform::HTTPHeaderFields expected{
      {"Authorization", "Bearer tok"},
      {"Content-Type", "application/json"},
      {"Accept", "application/graphql-response+json, application/json;q=0.9"},
  };
  // The whole set of headers is compared, so an additional header fails the test as surely as a
  // missing one.
  EXPECT_EQ(request->allHTTPHeaderFields(), expected);  // no User-Agent when none is given
}

TEST(GraphRequest, UserAgentOnlyWhenGiven) {
  const auto request = Graph::request("https://api.example.com", "tok", "q", std::nullopt, std::string("Vabe/1.2"), 90);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->valueForHTTPHeaderField("User-Agent"), "Vabe/1.2");
  const auto empty = Graph::request("https://api.example.com", "tok", "q", std::nullopt, std::string(), 90);
  EXPECT_EQ(empty->valueForHTTPHeaderField("User-Agent"), "");
}

// The document passed in holds real newlines, while the raw strings expect the two characters
// backslash and n, which is how JSON escapes them. Keys come out sorted whatever order they were
// given in: platform, name, hostVersion is sent as hostVersion, name, platform.
TEST(GraphRequest, BodiesByteForByte) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> variables;
    std::string body;
  };
  // Absent variables and an empty object are different requests: the first leaves the key out, the
  // second sends {}.
  const Case cases[] = {
      {"no variables: no key, no null", std::nullopt, R"({"query":"mutation M {\n  m\n}"})"},
      {"variables after query, keys sorted at every level",
       nlohmann::json{{"input", {{"platform", "macos"}, {"name", "Ada's Mac"}, {"hostVersion", "1.0"}}}},
       R"({"query":"mutation M {\n  m\n}","variables":{"input":{"hostVersion":"1.0","name":"Ada's Mac","platform":"macos"}}})"},
      {"empty variables", nlohmann::json::object(), R"({"query":"mutation M {\n  m\n}","variables":{}})"},
      {"non-ASCII text stays raw", nlohmann::json{{"name", "Zoë/Ω"}},
       R"({"query":"mutation M {\n  m\n}","variables":{"name":"Zoë/Ω"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = Graph::request("https://api.example.com", "t", "mutation M {\n  m\n}", c.variables, std::nullopt, 30);
    ASSERT_TRUE(request);
    EXPECT_EQ(bodyOf(*request), c.body);
  }
}

TEST(GraphRequest, TextThatIsNotUtf8LeavesNoBody) {
  // The byte 0xFF cannot occur in UTF-8, so the variables cannot be written as JSON. The request
  // itself is still returned, which means a caller cannot take its presence as proof of a body.
  const auto request = Graph::request("https://api.example.com", "t", "q", nlohmann::json{{"name", "\xff"}}, std::nullopt, 30);
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->httpBody);
}

TEST(GraphRequest, Origins) {
  struct Case {
    const char* origin;
    const char* url;  // nullptr: no request
  };
  const Case cases[] = {
      {"https://api.example.com/", "https://api.example.com/graphql"},
      {"https://api.example.com///", "https://api.example.com/graphql"},
      {"https://api.example.com/v1", "https://api.example.com/v1/graphql"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/graphql"},
      {"http://localhost:8080/", "http://localhost:8080/graphql"},
      {"http://api.example.com", nullptr},  // the token would travel in the clear
      {"", nullptr},
      {"/", nullptr},
      {"api.example.com", nullptr},
      {"https://exa mple.com", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    const auto request = Graph::request(c.origin, "t", "q", std::nullopt, std::nullopt, 30);
    // Rows without a URL end here, since there is no request to dereference.
    if (!c.url) {
      EXPECT_FALSE(request);
      continue;
    }
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url.absoluteString(), c.url);
  }
}

// The rows pin an order of precedence. A non-empty errors array made up of objects gives an error,
// whatever the status or data. Otherwise a status outside 2xx gives a refusal, with the text of
// error.message if there is one. Otherwise the result is a value, holding data's field if that is
// an object and nothing if it is not.
TEST(GraphAnswer, Readings) {
  const auto object = nlohmann::json{{"__typename", "RegisterDeviceSuccess"}};
  struct Case {
    const char* name;
    int status;
    std::string body;
    Answer expected;
  };
  // Only the first error is read, so messages "m" and "second" give "m". A message that is absent
  // or not text falls back to a fixed sentence, and a code that is not text is dropped without
  // losing the message. One non-object element, as in [{...},1], disqualifies the whole array, so
  // that row reads as an empty value.
  const Case cases[] = {
      {"value", 200, R"({"data":{"registerDevice":{"__typename":"RegisterDeviceSuccess"}}})", Answer::value(object)},
      {"errors win over a 500", 500, R"({"errors":[{"message":"boom","extensions":{"code":"INTERNAL"}}]})",
       Answer::error("INTERNAL", "boom")},
      {"errors win over data", 200,
       R"({"data":{"registerDevice":{"__typename":"X"}},"errors":[{"message":"m"},{"message":"second"}]})",
       Answer::error(std::nullopt, "m")},
      {"first error without message", 200, R"({"errors":[{"extensions":{"code":"C"}}]})",
       Answer::error("C", "Quillmere refused the call.")},
      {"message not a text", 200, R"({"errors":[{"message":7}]})", Answer::error(std::nullopt, "Quillmere refused the call.")},
      {"code not a text", 200, R"({"errors":[{"message":"m","extensions":{"code":3}}]})", Answer::error(std::nullopt, "m")},
      {"extensions not an object", 200, R"({"errors":[{"message":"m","extensions":"C"}]})", Answer::error(std::nullopt, "m")},
      {"empty errors do not count", 200, R"({"errors":[],"data":{"registerDevice":{}}})", Answer::value(nlohmann::json::object())},
      {"errors with a non-object do not count", 200, R"({"errors":[{"message":"m"},1],"data":null})", Answer::value(std::nullopt)},
      {"errors not an array", 403, R"({"errors":{"message":"m"}})", Answer::refused(std::nullopt)},
      {"404 with an error message", 404, R"({"error":{"message":"no such thing"}})", Answer::refused("no such thing")},
      {"404 empty", 404, "", Answer::refused(std::nullopt)},
      {"401 with error text not in an object", 401, R"({"error":"nope"})", Answer::refused(std::nullopt)},
      {"302", 302, "<html>", Answer::refused(std::nullopt)},
      {"field null", 200, R"({"data":{"registerDevice":null}})", Answer::value(std::nullopt)},
      {"field missing", 200, R"({"data":{"other":{}}})", Answer::value(std::nullopt)},
      {"field not an object", 200, R"({"data":{"registerDevice":[1]}})", Answer::value(std::nullopt)},
      {"data null", 200, R"({"data":null})", Answer::value(std::nullopt)},
      {"204 empty", 204, "", Answer::value(std::nullopt)},
      {"not JSON", 200, "{", Answer::value(std::nullopt)},
      {"top level an array", 200, R"([{"data":{}}])", Answer::value(std::nullopt)},
      {"top level a fragment", 500, R"("errors")", Answer::refused(std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The streamed description is evaluated only when the comparison fails.
    EXPECT_EQ(read(c.status, c.body), c.expected) << read(c.status, c.body).description();
  }
}
