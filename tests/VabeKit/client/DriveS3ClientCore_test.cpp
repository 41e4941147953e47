// The client core: where a signed request goes, what it carries, and how an
// unsuccessful answer becomes an error.
#include <gtest/gtest.h>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveS3Client.h"
#include "platform/tasks/Task.h"
#include "support/ScriptedClient.h"

using namespace VabeKit;
using testsupport::ScriptedAnswer;
using testsupport::ScriptedClient;

namespace {

const std::string kEmpty(DriveSHA256::emptyHex);

// Compares errors by kind alone, for cases where the message does not matter. If nothing is thrown
// it records a failure; the kind it then returns just satisfies the signature, and it matches
// neither the transport nor the cancelled kind that callers here expect.
DriveS3Error::Kind kindOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const DriveS3Error& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no DriveS3Error";
  return DriveS3Error::Kind::server;
}

TEST(DriveS3ClientCore, BuildsThePathQueryAndHostOfEachRequest) {
  struct Case {
    // query is the input and query_ the text expected on the wire. An empty url means that the
    // full address is not checked for that row.
    std::string endpoint, bucket;
    std::optional<std::string> key;
    DriveQuery query;
    bool service;
    std::string path, query_, url;
  };
  // Slashes at the end of the endpoint are dropped before the bucket is added, so /s3/// and b
  // give /s3/b. Slashes inside a key are part of its name and stay, even doubled or at the end. A
  // service request leaves the bucket out, though one is configured, and ends in a slash. Query
  // parameters go out in name order: max-keys is given first but sent second.
  const Case cases[] = {
      {"https://h.example/s3/", "docs", "a b/c.txt", {}, false, "/s3/docs/a%20b/c.txt", "",
       "https://h.example/s3/docs/a%20b/c.txt"},
      {"https://h.example/s3", "docs", "a+b/\xC3\xBC", {}, false, "/s3/docs/a%2Bb/%C3%BC", "", ""},
      {"https://h.example:8443/s3///", "b", std::nullopt, {}, false, "/s3/b", "", "https://h.example:8443/s3/b"},
      {"https://h.example/s3/", "docs", std::nullopt, {}, true, "/s3/", "", ""},
      {"https://h.example", "", std::nullopt, {}, true, "/", "", ""},
      {"https://h.example/s3", "docs", "dir//x/", {}, false, "/s3/docs/dir//x/", "", ""},
      {"https://h.example/s3", "docs", std::nullopt, {{"max-keys", "10"}, {"list-type", "2"}}, false, "/s3/docs",
       "list-type=2&max-keys=10", "https://h.example/s3/docs?list-type=2&max-keys=10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + " " + c.key.value_or("(no key)"));
    ScriptedClient scripted(c.endpoint, c.bucket);
    const auto request = scripted.client.signedRequest("GET", c.key, c.query, {}, kEmpty, c.service);
    // Handed straight to the transport, past the client's own send, so that only the building and
    // signing of the request is under test.
    scripted.transport->send(request, DriveHTTPBody::none(), {});
    const auto sent = scripted.transport->requests().at(0);
    EXPECT_EQ(sent.path, c.path);
    EXPECT_EQ(sent.query, c.query_);
    EXPECT_EQ(sent.hasQuery, !c.query_.empty());  // an empty query leaves no "?"
    if (!c.url.empty()) {
      EXPECT_EQ(sent.url, c.url);
    }
    EXPECT_EQ(sent.timeout, 60);
  }
}

TEST(DriveS3ClientCore, SignsAtTheClockWithTheEndpointsHostAndPort) {
  ScriptedClient scripted("https://h.example:8443/s3", "docs");
  // The payload hash is whatever the caller passes in; abc123 is no real digest and must arrive
  // unchanged.
  const auto request =
      scripted.client.signedRequest("PUT", "k", {}, {{"Content-Type", "text/plain"}}, "abc123", false);
  scripted.transport->send(request, DriveHTTPBody::none(), {});
  const auto sent = scripted.transport->requests().at(0);
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.header("x-amz-date"), "20250307T090500Z");
  EXPECT_EQ(sent.header("x-amz-content-sha256"), "abc123");
  EXPECT_EQ(sent.header("Content-Type"), "text/plain");
  const std::string authorization = sent.header("Authorization").value_or("");
  // The credential's date is the day part of x-amz-date, and the signed header names are lowercase
  // and in alphabetical order, as Signature Version 4 demands. The signature itself is not pinned;
  // a comparison below covers it.
  EXPECT_EQ(authorization.rfind("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20250307/auto/s3/aws4_request, "
                                "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, Signature=",
                                0),
            0u)
      << authorization;

  // The signature covers the host with its port: the same request to the
  // default port signs differently.
  ScriptedClient other("https://h.example/s3", "docs");
  // Everything but the port is the same here, so a difference in the Authorization header can come
  // only from the host that was signed.
  other.transport->send(other.client.signedRequest("PUT", "k", {}, {{"Content-Type", "text/plain"}}, "abc123", false),
                        DriveHTTPBody::none(), {});
  EXPECT_NE(other.transport->requests().at(0).header("Authorization"), authorization);
}

TEST(DriveS3ClientCore, RefusesEndpointsItCannotAddressSafely) {
  // Plain http would carry file contents and replayable signatures in the
  // clear; only this machine may be reached that way.
  for (const std::string endpoint :
       {"http://drive.example.com/s3", "ftp://drive.example.com/s3", "http://127.example.com/s3"}) {
    SCOPED_TRACE(endpoint);
    ScriptedClient scripted(endpoint);
    // The refusal has to come before anything is sent, hence the count of zero after it.
    // 127.example.com is among these endpoints because it is a host name that merely begins like a
    // loopback address; testing for the prefix "127." would let it through.
    EXPECT_EQ(kindOf([&] { scripted.client.head("a", {}); }), DriveS3Error::Kind::transport);
    EXPECT_EQ(scripted.transport->count(), 0u);
  }
  for (const std::string endpoint :
       {"http://127.0.0.1:9000/s3", "http://127.1.2.3/s3", "http://localhost:9000", "http://[::1]:9/s3"}) {
    SCOPED_TRACE(endpoint);
    ScriptedClient scripted(endpoint);
    // The whole 127 range, localhost and the IPv6 loopback address are accepted, with or without a
    // port. No answer is queued, so this relies on what the scripted transport answers by default.
    EXPECT_NO_THROW(scripted.client.head("a", {}));
  }
}

TEST(DriveS3ClientCore, EndpointFromTheApiOrigin) {
  struct Case {
    std::string origin;
    std::optional<std::string> endpoint;
  };
  // Slashes at the end are removed before /s3 is added, so three of them give the same endpoint as
  // none. The mailto address has a scheme but no host, so there is nowhere to send a request and
  // the result is absent.
  const Case cases[] = {
      {"https://api.example.com", "https://api.example.com/s3"},
      {"https://api.example.com///", "https://api.example.com/s3"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/s3"},
      {"not a url", std::nullopt},
      {"", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    const auto endpoint = DriveS3Config::endpointWithApiOrigin(c.origin);
    // Both must be present or both absent; stopping here keeps the comparison below from reading
    // an absent expectation.
    ASSERT_EQ(endpoint.has_value(), c.endpoint.has_value());
    if (endpoint) {
      EXPECT_EQ(endpoint->absoluteString(), *c.endpoint);
    }
  }
}

// The error code decides before the status does, and the x-amz-error-code header before the
// document's Code. The status is used when neither gives a code.
TEST(DriveS3ClientCore, CheckMapsUnsuccessfulAnswers) {
  struct Case {
    std::int64_t status;
    std::map<std::string, std::string> headers;
    std::string body;
    std::optional<DriveS3Error> error;  // absent: the answer passes
  };
  const std::string noSuchKey = "<Error><Code>NoSuchKey</Code><Message>gone</Message></Error>";
  // NoSuchKey under 409 is still notFound, and 404 with NoSuchBucket is not: it stays a server
  // error, so a missing bucket is not taken for a missing file. An empty header code still hides
  // the document's code, while the message "gone" is taken from the document. A 304 passes, so
  // callers that cannot use one must refuse it themselves.
  const Case cases[] = {
      {200, {}, "", std::nullopt},
      {204, {}, "", std::nullopt},
      {304, {}, "", std::nullopt},
      {404, {}, "", DriveS3Error::notFound()},
      {403, {}, "<html>nope", DriveS3Error::accessDenied("access denied")},
      {404, {}, "<Error><Code>NoSuchBucket</Code><Message>no bucket</Message></Error>",
       DriveS3Error::server(404, "NoSuchBucket", "no bucket")},
      {409, {}, noSuchKey, DriveS3Error::notFound()},
      // The header wins over the document, even when it is empty.
      {403, {{"x-amz-error-code", "SlowDown"}}, noSuchKey, DriveS3Error::slowDown()},
      {500, {{"x-amz-error-code", ""}}, noSuchKey, DriveS3Error::server(500, "", "gone")},
      {500, {}, "", DriveS3Error::server(500, std::nullopt, std::nullopt)},
      // Any root serves.
      {400, {}, "<Oops><Code>AccessDenied</Code></Oops>", DriveS3Error::accessDenied("access denied")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    DriveHTTPResponse response(c.status, c.headers, Data(c.body.begin(), c.body.end()));
    if (!c.error) {
      EXPECT_NO_THROW(DriveS3Client::check(response));
      continue;
    }
    try {
      DriveS3Client::check(response);
      // Reached only when check let the answer through, which would otherwise go unnoticed.
      ADD_FAILURE() << "passed";
    } catch (const DriveS3Error& error) {
      EXPECT_EQ(error, *c.error) << error.description();
    }
  }
}

// Callers of send see one error type. The transport's cancellation becomes cancelled, another
// exception becomes a transport error with its text, and a DriveS3Error passes through unchanged,
// so "no answer" is not wrapped a second time.
TEST(DriveS3ClientCore, SendConvertsTransportFailuresOnce) {
  struct Case {
    ScriptedAnswer answer;
    DriveS3Error expected;
  };
  const Case cases[] = {
      {ScriptedAnswer::failing(platform::CancellationError()), DriveS3Error::cancelled()},
      {ScriptedAnswer::failing(std::runtime_error("Could not connect to the server.")),
       DriveS3Error::transport("Could not connect to the server.")},
      {ScriptedAnswer::failing(DriveS3Error::transport("no answer")), DriveS3Error::transport("no answer")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.description());
    ScriptedClient scripted;
    scripted.transport->enqueue(c.answer);
    try {
      scripted.client.send("GET", "k", {}, {}, kEmpty, DriveHTTPBody::none(), {});
      ADD_FAILURE() << "no failure";
    } catch (const DriveS3Error& error) {
      EXPECT_EQ(error, c.expected);
    }
  }
}

TEST(DriveS3ClientCore, ACancelledTaskSendsNothingThatSucceeds) {
  ScriptedClient scripted;
  std::stop_source stop;
  stop.request_stop();
  // For a single request, a token stopped beforehand ends in a DriveS3Error of kind cancelled. The
  // loops over pages and batches throw platform::CancellationError instead, so callers have to
  // handle both. Whether a request was sent is left unchecked.
  EXPECT_EQ(kindOf([&] { scripted.client.head("k", stop.get_token()); }), DriveS3Error::Kind::cancelled);
}

}  // namespace
