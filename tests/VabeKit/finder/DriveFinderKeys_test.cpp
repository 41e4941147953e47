/*
 * Fixes the exact request bodies for creating and revoking Drive keys and for asking after the
 * user's own bucket, and how the answers are read back. Requests are compared as whole strings, so
 * a change in wording or key order fails here. Answers are fed in as a status, a body and, for the
 * key calls, a content type. Most readings are tables of cases, each comparing a complete result
 * or a Failure, so nothing touches a network.
 */
#include "VabeKit/finder/DriveFinderKeys.h"

#include <gtest/gtest.h>

using namespace VabeKit;
using DriveKeyAnswer::Failure;

namespace {

Data bytes(const nlohmann::json& value) { return dataFromString(value.dump()); }
// Wraps a tool result in a JSON-RPC envelope. The id is 1 because the tool requests checked below
// send id 1.
Data rpc(const nlohmann::json& result) { return bytes({{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}); }
// The brace depth matters: it makes `content` an array holding one object,
// {"content":[{"type":"text","text":"nope"}]}. With one pair fewer, nlohmann::json would build a
// plain object instead.
nlohmann::json textContent(const std::string& text) { return {{"content", {{{"type", "text"}, {"text", text}}}}}; }

}  // namespace

TEST(DriveKeyRequests, ToolsAndQuery) {
  // This base ends in a slash and must still give a single slash before "mcp".
  const auto create = DriveKeyRequests::create("https://api.example.com/", "tok", "Quillmere Vabe: Drive in Finder on Mac");
  ASSERT_TRUE(create);
  EXPECT_EQ(create->url.absoluteString(), "https://api.example.com/mcp");
  EXPECT_EQ(create->timeoutInterval.count(), 30.0);
  // The keys stand in alphabetical order because nlohmann::json sorts object members by default,
  // whatever order they were added in.
  EXPECT_EQ(stringFromData(*create->httpBody),
            R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"label":"Quillmere Vabe: Drive in Finder on Mac"},"name":"drive__s3_credentials_create"}})");
  const auto revoke = DriveKeyRequests::revoke("https://api.example.com", "tok", "AK1");
  EXPECT_EQ(stringFromData(*revoke->httpBody),
            R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"access_key_id":"AK1"},"name":"drive__s3_credentials_revoke"}})");
  const auto own = DriveOwnBucket::request("https://api.example.com", "tok");
  EXPECT_EQ(own->url.absoluteString(), "https://api.example.com/graphql");
  EXPECT_EQ(own->timeoutInterval.count(), 30.0);
  // An absent header reads as an empty optional, so this would also fail if User-Agent were set to
  // an empty text.
  EXPECT_FALSE(own->valueForHTTPHeaderField("User-Agent"));
  EXPECT_EQ(stringFromData(*own->httpBody), R"({"query":"query DriveS3Endpoint { driveS3Endpoint { bucket } }"})");
  // A base that is no URL, or one on plain http, gives an empty result instead of a request, so
  // callers must test it before use.
  EXPECT_FALSE(DriveKeyRequests::create("nope", "t", "l"));
  EXPECT_FALSE(DriveOwnBucket::request("http://api.example.com", "t"));
}

TEST(DriveKeyAnswer, ResultReadings) {
  const nlohmann::json object = {{"a", 1}};
  struct Case {
    const char* name;
    int status;
    std::optional<std::string> contentType;
    Data body;
    // Variants are equal only if they hold the same alternative, so a Failure cannot pass for a
    // JSON value.
    std::variant<nlohmann::json, Failure> expected;
  };
  // The cases fix which sign wins. A 401 beats even a well-formed result, an `error` object is a
  // refusal at 200 as well as at 500, and structuredContent {"a":1} beats a text holding {"b":2}.
  // A text counts only if it holds a JSON object, so "[1]" and "" are unreadable. The stock
  // refusal sentence stands in for a missing message, while an empty message is kept as it is. In
  // an event stream the JSON comes from the data line.
  const std::vector<Case> cases = {
      {"401 whatever the body", 401, "application/json", rpc({{"structuredContent", object}}), Failure::signInRequired()},
      {"500 with an error message", 500, "application/json", bytes({{"error", {{"message", "no"}}}}), Failure::refused("no")},
      {"500 not JSON", 500, "text/html", dataFromString("<html>"), Failure::unreadable()},
      {"error without message", 200, "application/json", bytes({{"error", {{"code", 1}}}}), Failure::refused("Quillmere refused the call.")},
      {"error with an empty message", 200, "application/json", bytes({{"error", {{"message", ""}}}}), Failure::refused("")},
      {"error a text, no result", 200, "application/json", bytes({{"error", "no"}}), Failure::unreadable()},
      {"isError without content", 200, "application/json", rpc({{"isError", true}}), Failure::refused("Quillmere refused the call.")},
      {"isError with a text", 200, "application/json", rpc([] { auto r = textContent("nope"); r["isError"] = true; return r; }()),
       Failure::refused("nope")},
      {"structured content wins", 200, "application/json",
       rpc([&] { auto r = textContent(R"({"b":2})"); r["structuredContent"] = object; return r; }()), object},
      {"a text holding an object", 200, "application/json", rpc(textContent(R"({"a":1})")), object},
      {"a text holding an array", 200, "application/json", rpc(textContent("[1]")), Failure::unreadable()},
      {"an empty text", 200, "application/json", rpc(textContent("")), Failure::unreadable()},
      {"isError false is passed over", 200, "application/json",
       rpc([] { auto r = textContent(R"({"a":1})"); r["isError"] = false; return r; }()), object},
      {"an event stream", 200, "text/event-stream",
       dataFromString("event: message\ndata: " + stringFromData(rpc(textContent(R"({"a":1})"))) + "\n\n"), object},
      {"a stream without data", 200, "text/event-stream", dataFromString(": ping\n"), Failure::unreadable()},
  };
  for (const auto& c : cases) {
    // Every case fails on the same source line, so the trace is what tells them apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DriveKeyAnswer::result(c.status, c.contentType, c.body), c.expected);
  }
}

TEST(DriveKeyAnswer, MintedReadings) {
  const nlohmann::json good = {{"access_key_id", "AK"}, {"secret_access_key", "SK"}, {"endpoint", "https://drive.example.com/s3"}};
  // Works on a copy of `good` and sets one member, so each case differs from a complete answer in
  // one place and later cases start from an unchanged `good`.
  auto with = [&](const char* key, const nlohmann::json& value) {
    auto changed = good;
    changed[key] = value;
    return rpc({{"structuredContent", changed}});
  };
  using Minted = DriveKeyAnswer::Minted;
  struct Case {
    const char* name;
    Data body;
    std::variant<Minted, Failure> expected;
  };
  // Only acts_as may be unusable: missing, null, the number 3 and "" all read as nullopt and the
  // key is still accepted. An empty key id, secret or endpoint, or an endpoint that is no URL,
  // makes the whole answer unreadable, so no half-filled key comes out.
  const std::vector<Case> cases = {
      {"no acts-as", rpc({{"structuredContent", good}}), Minted{{"AK", "SK"}, "https://drive.example.com/s3", std::nullopt}},
      {"acts-as", with("acts_as", "user_1"), Minted{{"AK", "SK"}, "https://drive.example.com/s3", "user_1"}},
      {"acts-as null", with("acts_as", nullptr), Minted{{"AK", "SK"}, "https://drive.example.com/s3", std::nullopt}},
      {"acts-as not a text", with("acts_as", 3), Minted{{"AK", "SK"}, "https://drive.example.com/s3", std::nullopt}},
      {"an empty acts-as names nobody", with("acts_as", ""), Minted{{"AK", "SK"}, "https://drive.example.com/s3", std::nullopt}},
      {"empty secret", with("secret_access_key", ""), Failure::unreadable()},
      {"empty key id", with("access_key_id", ""), Failure::unreadable()},
      {"empty endpoint", with("endpoint", ""), Failure::unreadable()},
      {"endpoint not a URL", with("endpoint", "drive example"), Failure::unreadable()},
      {"a refusal passes", rpc([] { auto r = textContent("over quota"); r["isError"] = true; return r; }()), Failure::refused("over quota")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DriveKeyAnswer::minted(200, "application/json", c.body), c.expected);
  }
}

TEST(DriveKeyAnswer, RevokedReadings) {
  const auto gone = rpc([] { auto r = textContent("There is no S3 credential of yours with that id."); r["isError"] = true; return r; }());
  EXPECT_EQ(DriveKeyAnswer::revoked(200, "application/json", rpc({{"structuredContent", nlohmann::json::object()}}), false), std::nullopt);
  // Here nullopt means the key is gone. The same refusal is read twice and only the last argument
  // differs: true accepts it as done, false reports it.
  EXPECT_EQ(DriveKeyAnswer::revoked(200, "application/json", gone, true), std::nullopt);
  EXPECT_EQ(DriveKeyAnswer::revoked(200, "application/json", gone, false),
            Failure::refused("There is no S3 credential of yours with that id."));
  // The last argument does not excuse every refusal. This similar text, with a capital "No" and
  // without "with that id", is still reported.
  const auto capital = rpc([] { auto r = textContent("No S3 credential of yours"); r["isError"] = true; return r; }());
  EXPECT_EQ(DriveKeyAnswer::revoked(200, "application/json", capital, true), Failure::refused("No S3 credential of yours"));
  // A 401 comes first even with the last argument true, no content type and an empty body.
  EXPECT_EQ(DriveKeyAnswer::revoked(401, std::nullopt, {}, true), Failure::signInRequired());
}

TEST(DriveOwnBucket, Readings) {
  using Result = std::variant<std::optional<std::string>, Failure>;
  struct Case {
    const char* name;
    int status;
    nlohmann::json body;
    Result expected;
  };
  // A null or missing bucket is a valid answer meaning there is none, while an empty name, a
  // number or a null driveS3Endpoint is unreadable. GraphQL refusals are read from the `errors`
  // list, so a 403 with a single `error` object is unreadable, although DriveKeyAnswer::result
  // takes that shape as a refusal.
  const std::vector<Case> cases = {
      {"a bucket", 200, {{"data", {{"driveS3Endpoint", {{"bucket", "mine"}}}}}}, std::optional<std::string>("mine")},
      {"null", 200, {{"data", {{"driveS3Endpoint", {{"bucket", nullptr}}}}}}, std::optional<std::string>()},
      {"no bucket member", 200, {{"data", {{"driveS3Endpoint", nlohmann::json::object()}}}}, std::optional<std::string>()},
      {"empty name", 200, {{"data", {{"driveS3Endpoint", {{"bucket", ""}}}}}}, Failure::unreadable()},
      {"not a text", 200, {{"data", {{"driveS3Endpoint", {{"bucket", 1}}}}}}, Failure::unreadable()},
      {"no object", 200, {{"data", {{"driveS3Endpoint", nullptr}}}}, Failure::unreadable()},
      {"GraphQL error", 200, {{"errors", {{{"message", "no Drive"}, {"extensions", {{"code", "X"}}}}}}}, Failure::refused("no Drive")},
      {"403 without errors", 403, {{"error", {{"message", "forbidden"}}}}, Failure::unreadable()},
      {"401", 401, {{"data", {{"driveS3Endpoint", {{"bucket", "mine"}}}}}}, Failure::signInRequired()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DriveOwnBucket::read(c.status, bytes(c.body)), c.expected);
  }
}

TEST(DriveKeyAnswer, FailureTexts) {
  EXPECT_EQ(Failure::signInRequired().description(), "Sign in to Quillmere first.");
  EXPECT_EQ(Failure::unreadable().description(), "Quillmere's answer could not be read.");
  // A refusal shows its own message unchanged, whereas the other two kinds have fixed sentences.
  EXPECT_EQ(Failure::refused("x").description(), "x");
}
