/*
 * Runs table-driven checks without a network. On the way out, a decision, a card, an origin and a
 * session token become either a finished POST to the origin's /graphql or a thrown DecideError. On
 * the way back, the decision that was sent, the HTTP status and the body are turned into one
 * outcome, which is compared as a whole with the expected one. The tests share no state apart from
 * one constant card.
 */
#include "VabeKit/daemon/ApprovalsDecision.h"

#include <gtest/gtest.h>

// The decision request (which origins the session may go to, and what it
// carries) and every outcome of the service's answer.

using namespace VabeKit;

namespace {

// Of these fields, the id is the one that the request's variables must carry.
const ApprovalCard card{"apr_1", "github__create_issue", {}, {}, "2025-03-07T09:05:00Z", {}};

// Turns the expected throw into a value that can be compared. If no exception comes, ADD_FAILURE
// is what fails the test: the value returned after it is a filler, and for an empty origin it
// would even equal the expected error.
DecideError refusalOf(std::string_view origin) {
  try {
    DecideRequest::make(card, Decision::approve, origin, "token-1", "Vabe/1.0");
  } catch (const DecideError& error) {
    return error;
  }
  ADD_FAILURE() << "built a request for " << origin;
  return DecideError::notVabed("");
}

TEST(DecideRequest, OnlyHttpsOrThisMachineGetsTheSession) {
  struct Refused {
    const char* origin;
    DecideError error;
  };
  for (const Refused& c : std::initializer_list<Refused>{
           {"not a url", DecideError::notVabed("not a url")},
           {"", DecideError::notVabed("")},
           {"ftp://example.com", DecideError::notVabed("ftp://example.com")},
           {"https://", DecideError::notVabed("https://")},
           {"HTTP://API.Example.COM:80/x?y=1", DecideError::insecure("http://api.example.com")},
           {"http://example.com:8080", DecideError::insecure("http://example.com:8080")},
           {"http://127.example.com", DecideError::insecure("http://127.example.com")},
       }) {
    EXPECT_EQ(refusalOf(c.origin), c.error) << c.origin;
  }
  EXPECT_EQ(DecideError::notVabed("ftp://x").description(),
            "this machine is not vabed to a Quillmere origin (ftp://x); not sending your session");
  EXPECT_EQ(DecideError::insecure("http://example.com").description(),
            "http://example.com is not https; not sending your session there");

  struct Sent {
    const char* origin;
    const char* url;
  };
  // Whatever path, query or fragment the origin had is replaced by /graphql. Port 443 disappears
  // as the default of https, 8443 stays, and an IPv6 host keeps its brackets. Plain http passes
  // for the three loopback forms.
  for (const Sent& c : std::initializer_list<Sent>{
           {"https://api.example.com", "https://api.example.com/graphql"},
           {"https://API.example.com:443/some/path/?q=1#f", "https://api.example.com/graphql"},
           {"https://api.example.com:8443/", "https://api.example.com:8443/graphql"},
           {"http://localhost:4000", "http://localhost:4000/graphql"},
           {"http://127.0.0.1", "http://127.0.0.1/graphql"},
           {"http://[::1]:8080/base", "http://[::1]:8080/graphql"},
       }) {
    const auto request = DecideRequest::make(card, Decision::deny, c.origin, "token-1", "Vabe/1.0");
    EXPECT_EQ(request.url.absoluteString(), c.url) << c.origin;
  }
}

TEST(DecideRequest, CarriesTheMutationTheCardAndTheSession) {
  // The lengths pin the text of both queries, so an accidental edit to either, even of a space,
  // fails here.
  EXPECT_EQ(DecideRequest::approveQuery.size(), 258u);
  EXPECT_EQ(DecideRequest::denyQuery.size(), 246u);
  for (const Decision decision : {Decision::approve, Decision::deny}) {
    const auto request = DecideRequest::make(card, decision, "https://api.example.com", "token-1", "");
    EXPECT_EQ(request.httpMethod, "POST");
    EXPECT_EQ(request.timeoutInterval.count(), 90);
    EXPECT_EQ(request.valueForHTTPHeaderField("Authorization"), "Bearer token-1");
    EXPECT_EQ(request.valueForHTTPHeaderField("User-Agent"), "");  // always present
    // Asserted, because the next line dereferences the body.
    ASSERT_TRUE(request.httpBody);
    const auto body = nlohmann::json::parse(*request.httpBody);
    EXPECT_EQ(body["query"], decision == Decision::approve ? DecideRequest::approveQuery : DecideRequest::denyQuery);
    // Comparing the dumped text, and not just the id, also fails when another variable slips into
    // the input.
    EXPECT_EQ(body["variables"].dump(), R"({"input":{"approvalId":"apr_1"}})");
  }
}

TEST(Origin, ReadsWritesAndJudgesOrigins) {
  // The parsed URL is dereferenced without a check, so the texts used here must be valid URLs;
  // Origin::make itself may still give nothing, as it does for ftp.
  auto origin = [](const char* text) { return Origin::make(*platform::URL::make(text)); };
  // A port that is the scheme's default is stored as none, so that equal origins compare equal.
  // 443 is dropped for https but kept for http below, and 80 is dropped for http.
  EXPECT_EQ(origin("HTTPS://Example.COM:443/a"), (Origin{"https", "example.com", std::nullopt}));
  EXPECT_EQ(origin("http://example.com:443"), (Origin{"http", "example.com", 443}));
  // The host is held without its brackets; description() puts them back, as they are needed to
  // tell the address from the port.
  EXPECT_EQ(origin("http://[::1]:80"), (Origin{"http", "::1", std::nullopt}));
  EXPECT_EQ(origin("ftp://example.com"), std::nullopt);
  EXPECT_EQ((Origin{"http", "::1", 8080}).description(), "http://[::1]:8080");
  EXPECT_EQ((Origin{"https", "example.com", std::nullopt}).description(), "https://example.com");
  // The scheme and the host settle this; the port plays no part in it.
  EXPECT_TRUE((Origin{"http", "localhost", 1}).isSecureOrLoopback());
  EXPECT_TRUE((Origin{"http", "::1", {}}).isSecureOrLoopback());
  EXPECT_TRUE((Origin{"https", "example.com", {}}).isSecureOrLoopback());
  EXPECT_FALSE((Origin{"http", "example.com", {}}).isSecureOrLoopback());
}

DecideOutcome parse(Decision decision, int status, const std::string& body) {
  return DecideOutcome::parse(decision, status, Data(body.begin(), body.end()));
}

TEST(DecideOutcome, EveryAnswerHasAnOutcome) {
  struct Case {
    Decision decision;
    int status;
    std::string body;
    DecideOutcome outcome;
  };
  const Decision approve = Decision::approve, deny = Decision::deny;
  // Used with several statuses and with both decisions, to show what outranks a body that reports
  // success: a 401 does, and so does a field that belongs to the other decision.
  const std::string approved =
      R"({"data":{"approveApproval":{"__typename":"ApproveApprovalSuccess","approval":{"status":"APPROVED"}}}})";
  // The rows fix an order of precedence. A 401 asks for a sign-in whatever the body says. An entry
  // in "errors" outranks the status: a 503 with the code INTERNAL is failed, and a 200 with
  // UNAVAILABLE is unavailable. Without such an entry, 429 and 503 mean unavailable. Approval
  // statuses are lowercased, and one that is missing or not a string, such as 7, reads as
  // "decided". Either success type counts under denyApproval, and an unknown or missing type fails
  // with its message.
  for (const Case& c : std::vector<Case>{
           {approve, 200, approved, DecideOutcome::decided("approved")},
           {approve, 401, approved, DecideOutcome::signInRequired()},
           {approve, 401, "", DecideOutcome::signInRequired()},
           {approve, 503, "", DecideOutcome::unavailable(std::nullopt)},
           {approve, 429, R"({"error":{"message":"slow down"}})", DecideOutcome::unavailable("slow down")},
           {approve, 500, R"({"error":{"message":"boom"}})", DecideOutcome::failed(500, "boom")},
           {approve, 404, "", DecideOutcome::failed(404, std::nullopt)},
           {approve, 503, R"({"errors":[{"message":"down","extensions":{"code":"INTERNAL"}}]})",
            DecideOutcome::failed(503, "down")},
           {approve, 200, R"({"errors":[{"message":"later","extensions":{"code":"UNAVAILABLE"}}]})",
            DecideOutcome::unavailable("later")},
           {approve, 200, R"({"errors":[{}]})", DecideOutcome::failed(200, "Quillmere refused the call.")},
           {approve, 200, R"({"data":{}})", DecideOutcome::failed(200, "unreadable answer")},
           {approve, 200, R"({"data":{"approveApproval":null}})", DecideOutcome::failed(200, "unreadable answer")},
           {approve, 200, "not json", DecideOutcome::failed(200, "unreadable answer")},
           // The field follows the decision sent.
           {deny, 200, approved, DecideOutcome::failed(200, "unreadable answer")},
           {approve, 200, R"({"data":{"approveApproval":{"__typename":"ApproveApprovalSuccess","approval":{"status":"EXPIRED"}}}})",
            DecideOutcome::expired()},
           {approve, 200, R"({"data":{"approveApproval":{"__typename":"ApproveApprovalSuccess"}}})",
            DecideOutcome::decided("decided")},
           {approve, 200, R"({"data":{"approveApproval":{"__typename":"ApproveApprovalSuccess","approval":{"status":7}}}})",
            DecideOutcome::decided("decided")},
           {deny, 200, R"({"data":{"denyApproval":{"__typename":"ApproveApprovalSuccess","approval":{"status":"DENIED"}}}})",
            DecideOutcome::decided("denied")},
           {deny, 200, R"({"data":{"denyApproval":{"__typename":"DenyApprovalSuccess","approval":{"status":"DENIED"}}}})",
            DecideOutcome::decided("denied")},
           {deny, 200,
            R"({"data":{"denyApproval":{"__typename":"ApprovalAlreadyDecided","approval":{"status":"APPROVED"},"message":"by Ann"}}})",
            DecideOutcome::alreadyDecided("approved", "by Ann")},
           {deny, 200, R"({"data":{"denyApproval":{"__typename":"ApprovalAlreadyDecided","approval":{"status":"approved"}}}})",
            DecideOutcome::alreadyDecided("approved", std::nullopt)},
           {deny, 200, R"({"data":{"denyApproval":{"__typename":"NotFound","message":"gone"}}})",
            DecideOutcome::notFound()},
           {deny, 200, R"({"data":{"denyApproval":{"__typename":"ApprovalNotDecidable"}}})", DecideOutcome::notFound()},
           {deny, 200, R"({"data":{"denyApproval":{"__typename":"Forbidden","message":"not an admin"}}})",
            DecideOutcome::failed(200, "not an admin")},
           {deny, 200, R"({"data":{"denyApproval":{"message":"odd"}}})", DecideOutcome::failed(200, "odd")},
       }) {
    // The status and the body are printed on a mismatch, since the rows have no names of their
    // own.
    EXPECT_EQ(parse(c.decision, c.status, c.body), c.outcome) << c.status << " " << c.body;
  }
}

TEST(DecideOutcome, Descriptions) {
  EXPECT_EQ(DecideOutcome::decided("approved").description(), "Decided: the approval is approved.");
  EXPECT_EQ(DecideOutcome::alreadyDecided("denied", "by Ann").description(),
            "Somebody decided first: the approval is denied: by Ann.");
  // With no message from the service, the status is what is left to tell the user.
  EXPECT_EQ(DecideOutcome::failed(500, std::nullopt).description(), "The decision failed (HTTP 500).");
  EXPECT_EQ(DecideOutcome::signInRequired().description(), "Quillmere refused the session; sign in again.");
}

}  // namespace
