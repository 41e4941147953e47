// The change-feed request: what it asks, and which answers are pages, word of
// no feed, or errors.
#include <gtest/gtest.h>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveS3Client.h"
#include "support/ScriptedClient.h"

using namespace VabeKit;
using testsupport::ScriptedAnswer;
using testsupport::ScriptedClient;

namespace {

TEST(DriveS3ClientFeed, AsksFromAPositionForAPageSize) {
  // The first number of each pair is the position and the second the page size. They go out as
  // since and max in name order, beside changes with an empty value.
  const std::pair<std::pair<std::int64_t, int>, std::string> cases[] = {
      {{0, 1}, "changes=&max=1&since=0"},
      {{1200, 500}, "changes=&max=500&since=1200"},
  };
  for (const auto& [request, query] : cases) {
    ScriptedClient scripted;
    // The JSON content type matters even though only the request is checked: a 200 without it is
    // read as word of no feed.
    scripted.transport->enqueue(ScriptedAnswer::reply(200, "{\"changes\": []}", {{"Content-Type", "application/json"}}));
    scripted.client.changesSince(request.first, request.second, {});
    const auto sent = scripted.transport->requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/s3/docs");
    EXPECT_EQ(sent.query, query);
    EXPECT_EQ(sent.header("x-amz-content-sha256"), std::string(DriveSHA256::emptyHex));
  }
}

// Three outcomes are kept apart: a page, unavailable, and an error. Unavailable means that the
// service has no feed, so an outage or a refusal must not be read that way.
TEST(DriveS3ClientFeed, ReadsAnswersByStatusAndContentType) {
  // The change expected from the second row. There, seq is the string "17" and the ETag has quotes
  // inside the JSON; it must come out as the number 17 and a bare e1.
  DriveChange put;
  put.seq = 17;
  put.kind = DriveChange::Kind::put();
  put.path = "a.txt";
  put.etag = std::string("e1");
  struct Case {
    std::string name;
    ScriptedAnswer answer;
    std::optional<DriveFeedAnswer> expected;
    std::optional<DriveS3Error> error;
  };
  // The default type has a charset parameter, so an answer must be recognised as JSON by its media
  // type and not by comparing the whole header.
  const auto json = [](std::int64_t status, std::string body, std::string type = "application/json; charset=utf-8") {
    return ScriptedAnswer::reply(status, std::move(body), {{"Content-Type", std::move(type)}});
  };
  // The second value of a page is the position to go on from: the last change's seq, here 17, or
  // the position asked from, 40, when the page is empty. A 200 without a JSON type, an HTML 404
  // and a 405 mean no feed. JSON with a field of the wrong type, such as has_more as a string, is
  // malformed and not unavailable.
  const Case cases[] = {
      {"empty page", json(200, "{\"changes\": []}"), DriveFeedAnswer::withPage({{}, 40, false, std::nullopt}), {}},
      {"a change and a head",
       json(200, R"({"changes":[{"seq":"17","kind":"put","path":"a.txt","etag":"\"e1\""}],"head":99,"has_more":true})"),
       DriveFeedAnswer::withPage({{put}, 17, true, 99}), {}},
      {"no content type", ScriptedAnswer::reply(200, "{\"changes\": []}"), DriveFeedAnswer::unavailable(), {}},
      {"html 404", json(404, "<html>no</html>", "text/html"), DriveFeedAnswer::unavailable(), {}},
      {"405", ScriptedAnswer::reply(405), DriveFeedAnswer::unavailable(), {}},
      {"unreadable JSON page", json(200, "{\"changes\": [], \"has_more\": \"true\"}"), {},
       DriveS3Error::malformed("the change feed")},
      {"304", ScriptedAnswer::reply(304), {}, DriveS3Error::malformed("the change feed")},
      {"201 without JSON", ScriptedAnswer::reply(201), {}, DriveS3Error::malformed("the change feed")},
      {"403 XML", ScriptedAnswer::xml(403, "<Error><Code>AccessDenied</Code><Message>m</Message></Error>"), {},
       DriveS3Error::accessDenied("m")},
      {"500 JSON", json(500, "{\"changes\": []}"), {}, DriveS3Error::server(500, std::nullopt, std::nullopt)},
      {"no answer", ScriptedAnswer::failing(std::runtime_error("connection reset")), {},
       DriveS3Error::transport("connection reset")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClient scripted;
    scripted.transport->enqueue(c.answer);
    try {
      // Asks from 40, the position the empty page has to repeat.
      const auto answer = scripted.client.changesSince(40, 500, {});
      // Checked before the dereference: a row that expects an error has no answer to compare, and
      // stopping here reports the unexpected one. The catch branch guards the opposite case.
      ASSERT_TRUE(c.expected) << answer.description();
      EXPECT_EQ(answer, *c.expected) << answer.description();
    } catch (const DriveS3Error& error) {
      ASSERT_TRUE(c.error) << error.description();
      EXPECT_EQ(error, *c.error) << error.description();
    }
  }
}

}  // namespace
