// Copies, deletes, the service's move, the conditional-delete probe and batch
// deletes over the scripted transport.
#include <gtest/gtest.h>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveS3Client.h"
#include "platform/tasks/Task.h"
#include "support/ScriptedClient.h"

using namespace VabeKit;
using testsupport::ScriptedAnswer;
using testsupport::ScriptedClient;
using testsupport::SentRequest;

namespace {

// The SHA-256 of zero bytes, in hex. A signed S3 request states a payload hash even when it has no
// body, so this is what a copy must declare.
const std::string kEmpty(DriveSHA256::emptyHex);

// Runs the call and hands back the DriveS3Error it threw, or nothing when it returned, so one
// comparison with a table's optional error covers both outcomes. An exception of another type is
// not caught here and fails the test by escaping; cancellation of a batch is therefore tested with
// EXPECT_THROW further down.
template <class F>
std::optional<DriveS3Error> failureOf(F&& call) {
  try {
    call();
  } catch (const DriveS3Error& error) {
    return error;
  }
  return std::nullopt;
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  // The search resumes one character after the last hit, so overlapping matches count as well:
  // "aa" occurs twice in "aaa".
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// Three independent inputs become headers here: the condition on the destination, the expected
// ETag of the source, and the metadata. Absent metadata and empty metadata differ: nullopt asks
// the store to COPY what the source has, while an empty set asks it to REPLACE that with nothing.
TEST(DriveS3ClientCopies, CopyHeaders) {
  struct Case {
    std::string name;
    DriveWriteCondition condition;
    std::optional<std::string> sourceEtag;
    std::optional<DriveHeaders> metadata;
    std::map<std::string, std::string> expected;  // lowercase names; "" means absent
  };
  // ETags are passed bare and sent quoted, so d1 becomes "d1" with its quotes in if-match. The
  // last row also puts a differently cased copy-source condition among the metadata: the value
  // derived from sourceEtag must win over it, whatever the case of the name.
  const Case cases[] = {
      {"keeps metadata", DriveWriteCondition::none(), std::nullopt, std::nullopt,
       {{"x-amz-metadata-directive", "COPY"}, {"if-match", ""}, {"if-none-match", ""},
        {"x-amz-copy-source-if-match", ""}}},
      {"replaces with nothing", DriveWriteCondition::absent(), std::nullopt, DriveHeaders{},
       {{"x-amz-metadata-directive", "REPLACE"}, {"if-none-match", "*"}}},
      {"replaces with metadata", DriveWriteCondition::etag("d1"), "e1",
       DriveHeaders{{"x-amz-meta-quillmere-move", "T-1"}, {"cache-control", "no-cache"},
                    {"X-Amz-Copy-Source-If-Match", "\"stale\""}},
       {{"x-amz-metadata-directive", "REPLACE"}, {"if-match", "\"d1\""}, {"x-amz-meta-quillmere-move", "T-1"},
        {"cache-control", "no-cache"}, {"x-amz-copy-source-if-match", "\"e1\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClient scripted;
    scripted.transport->enqueue(ScriptedAnswer::xml(
        200, "<CopyObjectResult><LastModified>2025-03-07T09:05:00Z</LastModified><ETag>\"n1\"</ETag>"
             "</CopyObjectResult>"));
    // The source comes first and the destination second. The source shows up in a header and the
    // destination in the request path, so swapping them would fail both checks below. The answer's
    // quoted "n1" is returned without its quotes.
    EXPECT_EQ(scripted.client.copyFrom("a b/c.txt", "x/y.txt", c.condition, c.sourceEtag, c.metadata, {}), "n1");
    const auto sent = scripted.transport->requests().at(0);
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.path, "/s3/docs/x/y.txt");
    EXPECT_EQ(sent.body, SentRequest::Body::none);
    EXPECT_EQ(sent.header("x-amz-content-sha256"), kEmpty);
    // The source is named with its bucket and percent-encoded: the space becomes %20 while the
    // slashes between key segments stay.
    EXPECT_EQ(sent.header("x-amz-copy-source"), "/docs/a%20b/c.txt");
    for (const auto& [name, value] : c.expected) {
      // An empty expected value turns into nullopt, so the header has to be missing altogether;
      // one sent with an empty value would not match.
      EXPECT_EQ(sent.header(name), value.empty() ? std::nullopt : std::optional<std::string>(value)) << name;
    }
    std::size_t metadataHeaders = 0;
    // The comparison yields 0 or 1, which makes the sum a count of user metadata headers. The
    // expected count is 1 for the last row and 0 for the others, so neither COPY nor an empty
    // REPLACE may send any.
    for (const auto& [name, value] : sent.headers) metadataHeaders += name.rfind("x-amz-meta-", 0) == 0;
    EXPECT_EQ(metadataHeaders, c.expected.count("x-amz-meta-quillmere-move"));
  }
}

TEST(DriveS3ClientCopies, CopyAnswers) {
  struct Case {
    ScriptedAnswer answer;
    std::optional<std::string> etag;
    std::optional<DriveS3Error> error;
  };
  // The ETag element in the document is used first, even when it is empty, and the response header
  // is used when the document has none. That is why the fourth row yields h2 although its body is
  // an Error document: with status 200, the header alone settles it. With neither present the
  // answer is malformed.
  const Case cases[] = {
      {ScriptedAnswer::xml(200, "<CopyObjectResult><ETag>&quot;n1&quot;</ETag></CopyObjectResult>"), "n1", {}},
      {ScriptedAnswer::xml(200, "<CopyObjectResult><ETag></ETag></CopyObjectResult>"), "", {}},
      {ScriptedAnswer::reply(200, "<CopyObjectResult/>", {{"ETag", "\"h1\""}}), "h1", {}},
      {ScriptedAnswer::reply(200, "<Error><Code>InternalError</Code></Error>", {{"etag", "\"h2\""}}), "h2", {}},
      {ScriptedAnswer::xml(200, "<CopyObjectResult/>"), {}, DriveS3Error::malformed("no ETag")},
      {ScriptedAnswer::xml(412, "<Error><Code>PreconditionFailed</Code></Error>"), {},
       DriveS3Error::preconditionFailed()},
      {ScriptedAnswer::xml(404, "<Error><Code>NoSuchKey</Code></Error>"), {}, DriveS3Error::notFound()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    ScriptedClient scripted;
    scripted.transport->enqueue(c.answer);
    // Declared outside the lambda so that it survives a throw. It is compared only in rows that
    // expect an ETag.
    std::string etag;
    auto error = failureOf([&] {
      etag = scripted.client.copyFrom("a", "b", DriveWriteCondition::none(), std::nullopt, std::nullopt, {});
    });
    EXPECT_EQ(error, c.error);
    if (c.etag) {
      EXPECT_EQ(etag, *c.etag);
    }
  }
}

TEST(DriveS3ClientCopies, CopySourceEncodesTheBucketLikeThePath) {
  // A bucket name is one path segment, so its slash is encoded as %2F, unlike the slashes inside a
  // key. The request path and the copy source must encode it alike, or the two would name
  // different buckets.
  ScriptedClient scripted("https://h.example/s3", "a?b/c");
  scripted.transport->enqueue(ScriptedAnswer::withEtag("n"));
  scripted.client.copyFrom("k", "l", DriveWriteCondition::none(), std::nullopt, std::nullopt, {});
  const auto sent = scripted.transport->requests().at(0);
  EXPECT_EQ(sent.path, "/s3/a%3Fb%2Fc/l");
  EXPECT_EQ(sent.header("x-amz-copy-source"), "/a%3Fb%2Fc/k");
}

TEST(DriveS3ClientCopies, DeleteSendsIfMatchOnlyWhenGiven) {
  ScriptedClient scripted;
  scripted.transport->enqueue(ScriptedAnswer::reply(204));
  scripted.transport->enqueue(ScriptedAnswer::reply(204));
  // The same key is deleted twice, first without and then with an ETag, so the two recorded
  // requests show what the condition adds.
  scripted.client.deleteItem("a b", std::nullopt, {});
  scripted.client.deleteItem("a b", std::string("e1"), {});
  const auto sent = scripted.transport->requests();
  EXPECT_EQ(sent[0].method, "DELETE");
  EXPECT_EQ(sent[0].path, "/s3/docs/a%20b");
  EXPECT_FALSE(sent[0].hasQuery);
  EXPECT_FALSE(sent[0].header("if-match"));
  EXPECT_EQ(sent[1].header("if-match"), "\"e1\"");

  // The third request on the same client. A 412 without a body has no error code to read, so the
  // status alone must lead to preconditionFailed.
  scripted.transport->enqueue(ScriptedAnswer::reply(412));
  EXPECT_EQ(failureOf([&] { scripted.client.deleteItem("a", std::string("e1"), {}); }),
            DriveS3Error::preconditionFailed());
}

// The probe deletes a key under tmp/ on a condition that is not expected to hold. A store that
// honours if-match refuses with 412 or reports the key missing with 404, and both mean true. A
// store that ignores the condition reports success, which means false. Other failures say nothing
// either way and are thrown.
TEST(DriveS3ClientCopies, ProbeReadsWhetherTheConditionWasHonoured) {
  struct Case {
    ScriptedAnswer answer;
    std::optional<bool> checks;
    std::optional<DriveS3Error> error;
  };
  const Case cases[] = {
      {ScriptedAnswer::reply(204), false, {}},
      {ScriptedAnswer::reply(200), false, {}},
      {ScriptedAnswer::reply(412), true, {}},
      {ScriptedAnswer::xml(404, "<Error><Code>NoSuchKey</Code></Error>"), true, {}},
      {ScriptedAnswer::reply(403), {}, DriveS3Error::accessDenied("access denied")},
      {ScriptedAnswer::reply(500), {}, DriveS3Error::server(500, std::nullopt, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    ScriptedClient scripted;
    scripted.transport->enqueue(c.answer);
    bool checks = false;
    // The flag starts as false, so in a row expecting false it is this comparison, with no error
    // expected, that shows the call returned normally.
    EXPECT_EQ(failureOf([&] { checks = scripted.client.checksConditionalDeletes({}); }), c.error);
    if (c.checks) {
      EXPECT_EQ(checks, *c.checks);
    }
    const auto sent = scripted.transport->requests().at(0);
    EXPECT_EQ(sent.method, "DELETE");
    EXPECT_EQ(sent.header("if-match"), "\"probe\"");
    // An assertion that stops the test, because the length check after it makes sense only once
    // the prefix is known to match. The 36 characters that follow are checked for length and not
    // for content.
    ASSERT_EQ(sent.path.rfind("/s3/docs/tmp/.quillmere-probe-", 0), 0u) << sent.path;
    EXPECT_EQ(sent.path.size(), std::string("/s3/docs/tmp/.quillmere-probe-").size() + 36);
  }
}

// Reads answers by the same rule as the delete probe, but with a PUT, which has a side effect: a
// store that ignores if-match has really written the probe object, and the client must remove it.
TEST(DriveS3ClientCopies, WriteProbeReadsWhetherTheConditionWasHonoured) {
  struct Case {
    ScriptedAnswer answer;
    std::optional<bool> checks;
    std::optional<DriveS3Error> error;
  };
  const Case cases[] = {
      {ScriptedAnswer::reply(200), false, {}},
      {ScriptedAnswer::reply(412), true, {}},
      {ScriptedAnswer::xml(404, "<Error><Code>NoSuchKey</Code></Error>"), true, {}},
      {ScriptedAnswer::reply(403), {}, DriveS3Error::accessDenied("access denied")},
      {ScriptedAnswer::reply(500), {}, DriveS3Error::server(500, std::nullopt, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    ScriptedClient scripted;
    scripted.transport->enqueue(c.answer);
    // Meant for the clean-up delete after an ignored condition. In rows where the store refuses
    // the write, this answer stays in the queue unused.
    scripted.transport->enqueue(ScriptedAnswer::reply(204));
    bool checks = false;
    EXPECT_EQ(failureOf([&] { checks = scripted.client.checksConditionalWrites({}); }), c.error);
    if (c.checks) {
      EXPECT_EQ(checks, *c.checks);
    }
    const auto sent = scripted.transport->requests();
    EXPECT_EQ(sent.at(0).method, "PUT");
    EXPECT_EQ(sent.at(0).header("if-match"), "\"probe\"");
    ASSERT_EQ(sent.at(0).path.rfind("/s3/docs/tmp/.quillmere-probe-", 0), 0u) << sent.at(0).path;
    // A store that wrote the probe gets it deleted again.
    ASSERT_EQ(sent.size(), c.checks == false ? 2u : 1u);
    // Reached only by the row that expects false. An empty optional does not compare equal to
    // false, so the 403 and 500 rows expect a single request: a write that failed leaves nothing
    // to clean up.
    if (sent.size() == 2) {
      EXPECT_EQ(sent[1].method, "DELETE");
      EXPECT_EQ(sent[1].path, sent[0].path);
    }
  }
}

// False tells the caller that the service has no move operation, so it may get the same result
// another way. A move that was refused for a reason of its own must be thrown instead, or it would
// be mistaken for a missing feature.
TEST(DriveS3ClientCopies, MoveIsFalseOnlyWhenTheStoreDoesNotOfferIt) {
  struct Case {
    ScriptedAnswer answer;
    std::optional<bool> moved;
    std::optional<DriveS3Error> error;
  };
  // An error code in the document outranks the status: 405 with AccessDenied is a refusal, and 400
  // with NotImplemented is a missing feature. Statuses 405 and 501 count as a missing feature when
  // no other code contradicts them, but a bare 400 does not. PathTaken becomes preconditionFailed.
  const Case cases[] = {
      {ScriptedAnswer::reply(200), true, {}},
      {ScriptedAnswer::reply(204), true, {}},
      {ScriptedAnswer::reply(405), false, {}},
      {ScriptedAnswer::xml(405, "<Error><Code>MethodNotAllowed</Code></Error>"), false, {}},
      {ScriptedAnswer::reply(501), false, {}},
      {ScriptedAnswer::xml(400, "<Error><Code>NotImplemented</Code></Error>"), false, {}},
      {ScriptedAnswer::xml(405, "<Error><Code>AccessDenied</Code></Error>"), {},
       DriveS3Error::accessDenied("access denied")},
      {ScriptedAnswer::reply(400), {}, DriveS3Error::server(400, std::nullopt, std::nullopt)},
      {ScriptedAnswer::xml(409, "<Error><Code>PathTaken</Code></Error>"), {}, DriveS3Error::preconditionFailed()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    ScriptedClient scripted;
    scripted.transport->enqueue(c.answer);
    bool moved = false;
    EXPECT_EQ(failureOf([&] { moved = scripted.client.moveFrom("a/b c", "d/e", {}); }), c.error);
    if (c.moved) {
      EXPECT_EQ(moved, *c.moved);
    }
    const auto sent = scripted.transport->requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/s3/docs");
    // Both keys travel in the query, where a slash is encoded as %2F, unlike in a path. The
    // parameters are in name order, and move has an empty value but keeps its equals sign.
    EXPECT_EQ(sent.query, "from=a%2Fb%20c&move=&to=d%2Fe");
    EXPECT_EQ(sent.body, SentRequest::Body::none);
  }
}

TEST(DriveS3ClientCopies, BatchDeleteSendsAThousandKeysARequest) {
  ScriptedClient scripted;
  // With no keys there is nothing to ask, so no request goes out and no key is reported as failed.
  EXPECT_TRUE(scripted.client.deleteItem(std::vector<std::string>{}, {}).empty());
  EXPECT_EQ(scripted.transport->count(), 0u);

  std::vector<std::string> keys;
  // 2500 keys split into batches of 1000, 1000 and 500, so k1000 is the first key of the second
  // batch and k2499 the last of the third.
  for (int i = 0; i < 2500; ++i) keys.push_back("k" + std::to_string(i));
  // Holds the characters that matter when a key is written into XML. The first batch's body,
  // checked below, shows &, <, > and the double quote escaped and the apostrophe left as it is.
  keys[0] = "a&b's <\"x\">";
  scripted.transport->answerWith([](const SentRequest& r) {
    // Singles out the second batch by its first key; the surrounding tags keep the match exact. In
    // its answer, an Error counts when it names a key, even without a code, and one without a key
    // is ignored because there is nothing to report.
    if (r.bytes.find("<Key>k1000</Key>") != std::string::npos) {
      return ScriptedAnswer::xml(200, "<DeleteResult><Deleted><Key>k1000</Key></Deleted>"
                                      "<Error><Key>k1001</Key><Code>AccessDenied</Code></Error>"
                                      "<Error><Code>InternalError</Code></Error>"
                                      "<Error><Key>k1002</Key></Error></DeleteResult>");
    }
    return ScriptedAnswer::xml(200, "");  // unreadable: the whole batch counts as deleted
  });
  // The result lists the keys that were not deleted, gathered over all batches. A partial failure
  // in one batch is not thrown and does not keep the third batch from being sent.
  EXPECT_EQ(scripted.client.deleteItem(keys, {}), (std::vector<std::string>{"k1001", "k1002"}));
  const auto sent = scripted.transport->requests();
  ASSERT_EQ(sent.size(), 3u);
  const std::size_t sizes[] = {1000, 1000, 500};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].method, "POST");
    EXPECT_EQ(sent[i].path, "/s3/docs");
    EXPECT_EQ(sent[i].query, "delete=");
    EXPECT_EQ(sent[i].header("content-type"), "application/xml");
    // The declared hash must be that of the exact bytes sent, so the document has to be complete
    // before the request is signed.
    EXPECT_EQ(sent[i].header("x-amz-content-sha256"), lowercaseHex(DriveSHA256::hash(sent[i].bytes)));
    EXPECT_EQ(occurrences(sent[i].bytes, "<Object><Key>"), sizes[i]);
  }
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // Quiet mode asks S3 to report failures and leave out the keys it deleted.
  EXPECT_EQ(sent[0].bytes.rfind("<Delete><Quiet>true</Quiet><Object><Key>a&amp;b's &lt;&quot;x&quot;&gt;</Key>"
                                "</Object><Object><Key>k1</Key></Object>",
                                0),
            0u);
  EXPECT_TRUE(sent[2].bytes.ends_with("<Object><Key>k2499</Key></Object></Delete>"));
}

TEST(DriveS3ClientCopies, BatchDeleteSendsTheBodysMD5AsS3Requires) {
  ScriptedClient scripted;
  scripted.transport->enqueue(ScriptedAnswer::xml(200, "<DeleteResult/>"));
  EXPECT_TRUE(scripted.client.deleteItem(std::vector<std::string>{"a"}, {}).empty());
  const auto sent = scripted.transport->requests().at(0);
  // Stops the test if the document differs, because the digest on the next line was worked out
  // from exactly these bytes. Changing the XML, even its spacing, means working out a new digest.
  ASSERT_EQ(sent.bytes, "<Delete><Quiet>true</Quiet><Object><Key>a</Key></Object></Delete>");
  EXPECT_EQ(sent.header("content-md5"), "kr09joMOwMlnmHIATQxZjg==");  // base64 of the body's MD5
  // The semicolon separates names in the SignedHeaders list, so the match shows content-md5 there
  // with another header name after it.
  EXPECT_NE(sent.header("authorization")->find("content-md5;"), std::string::npos);  // and signed
}

TEST(DriveS3ClientCopies, KeysXMLCannotCarryAreDeletedOneByOne) {
  // Not UTF-8, a NUL, a carriage return (which XML reads as a line feed): no batch could name them exactly.
  ScriptedClient scripted;
  scripted.transport->answerWith([](const SentRequest&) { return ScriptedAnswer::xml(200, "<DeleteResult/>"); });
  // The explicit length 4 keeps the bytes after the NUL, where a plain literal would end. The last
  // key has a tab and a line feed, which XML text can carry, so it stays in the batch.
  const std::vector<std::string> keys{"a.txt", "d/sub\xFF/", std::string("n\0l/", 4), "c\rr/", "tab\t and\nline"};
  EXPECT_TRUE(scripted.client.deleteItem(keys, {}).empty());
  const auto sent = scripted.transport->requests();
  // Five keys make four requests: three single deletes, which go out first, and then one batch
  // with the remaining two, although a.txt stood first in the list.
  ASSERT_EQ(sent.size(), 4u);
  const std::pair<std::string, std::string> singles[] = {
      {"DELETE", "/s3/docs/d/sub%FF/"}, {"DELETE", "/s3/docs/n%00l/"}, {"DELETE", "/s3/docs/c%0Dr/"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].method, singles[i].first);
    EXPECT_EQ(sent[i].path, singles[i].second);
    // The single deletes replace batch entries that had no condition, so they must not gain one.
    EXPECT_FALSE(sent[i].header("if-match"));
  }
  EXPECT_EQ(sent[3].method, "POST");
  EXPECT_EQ(sent[3].bytes, "<Delete><Quiet>true</Quiet><Object><Key>a.txt</Key></Object>"
                           "<Object><Key>tab\t and\nline</Key></Object></Delete>");
}

TEST(DriveS3ClientCopies, BatchDeleteStopsAtAFailureOrACancellation) {
  // More than 1000 keys, so a second batch is due. They are all the same key, and it still takes
  // two requests: duplicates are not merged.
  std::vector<std::string> keys(1500, "k");
  ScriptedClient scripted;
  scripted.transport->enqueue(ScriptedAnswer::xml(200, ""));
  scripted.transport->enqueue(ScriptedAnswer::xml(403, "<Error><Code>AccessDenied</Code><Message>m</Message></Error>"));
  // A refused request is thrown, not returned as a list of failed keys. The first batch has
  // already been carried out by then, and the caller gets no word of it.
  EXPECT_EQ(failureOf([&] { scripted.client.deleteItem(keys, {}); }), DriveS3Error::accessDenied("m"));
  EXPECT_EQ(scripted.transport->count(), 2u);

  ScriptedClient cancelled;
  std::stop_source stop;
  // Cancels while the first batch is being answered. The client has to look at the token again
  // before the next batch, so the remaining 500 keys are never sent.
  cancelled.transport->answerWith([&](const SentRequest&) {
    stop.request_stop();
    return ScriptedAnswer::xml(200, "");
  });
  // Cancellation between batches surfaces as the platform's own exception, not as a DriveS3Error,
  // so a caller that catches only the latter would miss it.
  EXPECT_THROW(cancelled.client.deleteItem(keys, stop.get_token()), platform::CancellationError);
  EXPECT_EQ(cancelled.transport->count(), 1u);
}

}  // namespace
