/*
 * Pins the text exchanged with the daemon in both directions and the wording derived from it.
 * ControlRequest::line() builds what is sent. decodeControlAnswer first judges the "ok" envelope,
 * then hands "result" to the reader of the requested type, and a shape error from that reader
 * comes out as a malformed ControlError with the reason in its text. CallEntry keeps the received
 * strings and works out its id, date, outcome and takeover from them, so those rules are tested on
 * hand-built entries as well.
 */
#include "VabeKit/daemon/ControlProtocol.h"

#include <gtest/gtest.h>

#include "VabeKit/daemon/ControlTesting.h"

#include "VabeKit/daemon/ControlClient.h"
#include "VabeKit/daemon/ControlProtocolResults.h"

// Request lines byte for byte, the answer envelope, every error text, and the
// result records with what the app derives from a call entry.

using namespace VabeKit;

namespace {

TEST(ControlRequest, LinesAreCompactJSONWithOneNewline) {
  struct Case {
    ControlRequest request;
    const char* line;
  };
  // Keys come out in alphabetical order, which puts limit before op. A line break inside a session
  // is escaped, so the only raw newline is the one that ends the line. Arguments are passed on
  // without checks: an empty session is still sent and a limit of -1 stays -1.
  for (const Case& c : std::initializer_list<Case>{
           {ControlRequest::status, "{\"op\":\"status\"}\n"},
           {ControlRequest::stop, "{\"op\":\"stop\"}\n"},
           {ControlRequest::reload, "{\"op\":\"reload\"}\n"},
           {ControlRequest::sleep, "{\"op\":\"sleep\"}\n"},
           {ControlRequest::wake, "{\"op\":\"wake\"}\n"},
           {ControlRequest::subscribe, "{\"op\":\"subscribe\"}\n"},
           {ControlRequest::permissions, "{\"op\":\"permissions\"}\n"},
           {ControlRequest::browserResume, "{\"op\":\"browser_resume\"}\n"},
           {ControlRequest::browserShow("s-1"), "{\"op\":\"browser_show\",\"session\":\"s-1\"}\n"},
           {ControlRequest::browserShow(""), "{\"op\":\"browser_show\",\"session\":\"\"}\n"},
           {ControlRequest::browserShow("a\nb\"c"), "{\"op\":\"browser_show\",\"session\":\"a\\nb\\\"c\"}\n"},
           {ControlRequest::calls(20), "{\"limit\":20,\"op\":\"calls\"}\n"},
           {ControlRequest::calls(-1), "{\"limit\":-1,\"op\":\"calls\"}\n"},
           // Text JSON cannot carry: the daemon gets "{}" and decides.
           {ControlRequest::browserShow("\xff"), "{}\n"},
       }) {
    EXPECT_EQ(c.request.line(), c.line);
  }
  // Requests compare by value, and the argument counts as well as the op.
  EXPECT_EQ(ControlRequest::calls(5), (ControlRequest{"calls", 5, std::nullopt}));
  EXPECT_NE(ControlRequest::calls(5), ControlRequest::calls(6));
}

TEST(ControlError, EveryCaseHasItsText) {
  struct Case {
    ControlError error;
    const char* text;
  };
  // Only a refusal shows the daemon's words bare, even when they are empty. A malformed answer and
  // an I/O error put the detail into a sentence of their own.
  for (const Case& c : std::initializer_list<Case>{
           {ControlError::refused("no such provider"), "no such provider"},
           {ControlError::refused(""), ""},
           {ControlError::malformed("no answer"), "vabed sent an unreadable answer (no answer)"},
           {ControlError::io("Broken pipe"), "control socket: Broken pipe"},
           {ControlError::notRunning(), "vabed is not running"},
           {ControlError::timedOut(), "vabed did not answer in time"},
       }) {
    EXPECT_EQ(c.error.description(), c.text);
    // what() has to carry the same text, so code that catches a plain std::exception shows the
    // same message. STREQ compares the characters; EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(c.error.what(), c.text);
  }
  EXPECT_EQ(ControlError::io("x"), ControlError::io("x"));
  // The same detail under another case is a different error.
  EXPECT_NE(ControlError::io("x"), ControlError::malformed("x"));
}

// Decodes into ControlAnyResult, which takes any JSON value, so an error here comes from the
// envelope and not from a result record. The filler returned after an unexpected success matches
// no row of the table below.
ControlError failureOf(std::string_view line) {
  try {
    decodeControlAnswer<ControlAnyResult>(line);
  } catch (const ControlError& error) {
    return error;
  }
  ADD_FAILURE() << "decoded: " << line;
  return ControlError::notRunning();
}

TEST(ControlAnswer, TheEnvelopeDecidesBetweenResultRefusalAndMalformed) {
  struct Case {
    const char* line;
    ControlError error;
  };
  const ControlError notAnAnswer = ControlError::malformed("not a control answer");
  // "ok" must be a real boolean; neither "true" nor 1 will do. With false, a missing or null error
  // gets the stock sentence, an empty one is kept as it is, and one that is not text makes the
  // answer malformed. A result beside a refusal is ignored. With true, only a missing result is an
  // error.
  for (const Case& c : std::initializer_list<Case>{
           {"", notAnAnswer},
           {"garbage", notAnAnswer},
           {"[true]", notAnAnswer},
           {"{}", notAnAnswer},
           {R"({"ok":"true","result":{}})", notAnAnswer},
           {R"({"ok":1,"result":{}})", notAnAnswer},
           {R"({"ok":false,"error":7})", notAnAnswer},
           {R"({"ok":false})", ControlError::refused("vabed refused the request")},
           {R"({"ok":false,"error":null})", ControlError::refused("vabed refused the request")},
           {R"({"ok":false,"error":"busy"})", ControlError::refused("busy")},
           {R"({"ok":false,"error":""})", ControlError::refused("")},
           {R"({"ok":false,"error":"busy","result":{}})", ControlError::refused("busy")},
           {R"({"ok":true})", ControlError::malformed("the key \"result\" is missing")},
       }) {
    EXPECT_EQ(failureOf(c.line), c.error) << c.line;
  }
}

TEST(ControlAnswer, AResultIsReadWhateverSurroundsIt) {
  // An error beside "ok" true is ignored, unknown keys too, and a carriage
  // return before the newline is JSON whitespace.
  EXPECT_EQ(decodeControlAnswer<PermissionsAnswer>(R"({"ok":true,"error":"x","extra":1,"result":{"asking":true}})"),
            PermissionsAnswer{true});
  EXPECT_EQ(decodeControlAnswer<PermissionsAnswer>("{\"ok\":true,\"result\":{\"asking\":false}}\r"),
            PermissionsAnswer{false});
  // A null result counts as present, unlike the missing key in the test above. Whether null is
  // acceptable is left to the type being read.
  EXPECT_EQ(decodeControlAnswer<ControlAnyResult>(R"({"ok":true,"result":null})").value, nullptr);
  EXPECT_EQ(decodeControlAnswer<ControlAnyResult>(R"({"ok":true,"result":"stopping"})").value, "stopping");
}

TEST(ControlAnswer, EachResultRecordReadsStrictly) {
  // Wraps a result in a successful envelope, so the cases below test the record readers alone.
  auto answer = [](const char* result) { return std::string(R"({"ok":true,"result":)") + result + "}"; };
  // Strict means required keys and exact types; an unknown key is still ignored.
  EXPECT_EQ(decodeControlAnswer<ControlClient::Subscribed>(answer(R"({"subscribed":false,"x":1})")),
            ControlClient::Subscribed{false});
  EXPECT_EQ(decodeControlAnswer<BrowserResumeAnswer>(answer(R"({"resumed":3})")), BrowserResumeAnswer{3});
  EXPECT_EQ(decodeControlAnswer<BrowserShowAnswer>(answer(R"({"windowId":4,"tabId":9})")),
            (BrowserShowAnswer{4, 9}));
  // A null tabId and a missing one read the same.
  EXPECT_EQ(decodeControlAnswer<BrowserShowAnswer>(answer(R"({"windowId":4,"tabId":null})")),
            (BrowserShowAnswer{4, std::nullopt}));
  EXPECT_EQ(decodeControlAnswer<BrowserShowAnswer>(answer(R"({"windowId":4})")), (BrowserShowAnswer{4, std::nullopt}));

  // The line is an owned string because answer() builds it at run time.
  struct Failing {
    std::string line;
    const char* reason;
  };
  // The checks go from the outside in: first that the result is an object, then that the key is
  // there, then its type. A null in a required key is reported as missing and not as a wrong type.
  for (const Failing& c : std::initializer_list<Failing>{
           {answer("null"), "the JSON is not an object"},
           {answer("[]"), "the JSON is not an object"},
           {answer("{}"), "the key \"asking\" is missing"},
           {answer(R"({"asking":null})"), "the key \"asking\" is missing"},
           {answer(R"({"asking":1})"), "the value of \"asking\" is not a boolean"},
           {answer(R"({"asking":"yes"})"), "the value of \"asking\" is not a boolean"},
       }) {
    try {
      decodeControlAnswer<PermissionsAnswer>(c.line);
      ADD_FAILURE() << c.line;
    } catch (const ControlError& error) {
      // The reader's reason must come through unchanged, for instance "vabed sent an unreadable
      // answer (the JSON is not an object)".
      EXPECT_EQ(error, ControlError::malformed(c.reason)) << c.line;
      EXPECT_EQ(error.description(), std::string("vabed sent an unreadable answer (") + c.reason + ")");
    }
  }
  // Numbers are not coerced: the text "3" is refused, and 1.5 is not cut down to 1.
  EXPECT_THROW(decodeControlAnswer<BrowserResumeAnswer>(answer(R"({"resumed":"3"})")), ControlError);
  EXPECT_THROW(decodeControlAnswer<BrowserResumeAnswer>(answer(R"({"resumed":1.5})")), ControlError);
  EXPECT_THROW(decodeControlAnswer<BrowserShowAnswer>(answer(R"({"windowId":4,"tabId":"9"})")), ControlError);
  EXPECT_THROW(decodeControlAnswer<ControlClient::Subscribed>(answer("{}")), ControlError);
}

TEST(ControlAnswer, CallsReadEveryEntryOrNone) {
  // The breaks in this literal fall between tokens, where JSON allows whitespace. The second entry
  // leaves out provider, delivery and route, which are optional.
  const std::string line = R"({"ok":true,"result":{"calls":[
      {"ts":"2025-03-07T09:05:00.250Z","tool":"shell__exec","provider":"shell","status":"ok","ms":12,
       "delivery":"foreground","route":"local","extra":true},
      {"ts":"not a date","tool":"github__create_issue","status":"not_dispatched","code":"no_grant","ms":0}]}})";
  const CallsResult result = decodeControlAnswer<CallsResult>(line);
  // Stops here on a wrong count, since both elements are used below.
  ASSERT_EQ(result.calls.size(), 2u);
  const CallEntry& first = result.calls[0];
  EXPECT_EQ(first.provider, "shell");
  EXPECT_EQ(first.route, "local");
  EXPECT_EQ(first.ms, 12);
  // The id is the raw timestamp, a bar and the tool name.
  EXPECT_EQ(first.id(), "2025-03-07T09:05:00.250Z|shell__exec");
  EXPECT_EQ(first.takeover(), "foreground");
  ASSERT_TRUE(first.date());
  // 7 March 2025 is day 20154 since 1970, which makes 1741305600 seconds; 09:05 adds 32700 and the
  // milliseconds add 0.25. The fraction must survive.
  EXPECT_DOUBLE_EQ(platform::secondsSince1970(*first.date()), 1741338300.25);
  EXPECT_EQ(result.calls[1].outcome(), "refused (no grant)");
  // An unreadable timestamp does not fail the entry; only its date comes back empty.
  EXPECT_FALSE(result.calls[1].date());

  EXPECT_EQ(decodeControlAnswer<CallsResult>(R"({"ok":true,"result":{"calls":[]}})").calls.size(), 0u);
  // One bad entry discards the good ones before it: in the third text the first call is complete
  // and the second lacks tool, status and ms.
  for (const char* bad : {R"({"ok":true,"result":{}})", R"({"ok":true,"result":{"calls":{}}})",
                          R"({"ok":true,"result":{"calls":[{"ts":"t","tool":"x","status":"ok","ms":1},{"ts":"t"}]}})",
                          R"({"ok":true,"result":{"calls":[{"ts":"t","tool":"x","status":"ok","ms":"1"}]}})"}) {
    EXPECT_THROW(decodeControlAnswer<CallsResult>(bad), ControlError) << bad;
  }
}

// The timestamp and tool are fixed, so entries built here differ only in status, code and
// delivery.
CallEntry entry(std::string status, std::optional<std::string> code, std::optional<std::string> delivery = {}) {
  CallEntry call;
  call.ts = "2025-03-07T09:05:00Z";
  call.tool = "t";
  call.status = std::move(status);
  call.code = std::move(code);
  call.delivery = std::move(delivery);
  return call;
}

TEST(CallEntry, OutcomeTakeoverAndDate) {
  struct Case {
    const char* status;
    std::optional<std::string> code;
    const char* outcome;
  };
  // "ok" ignores its code. A tool error names the code only for result_too_large among these rows
  // and otherwise says "failed". A call that was not dispatched shows its code in brackets with
  // underscores turned into spaces, and an empty code still leaves the brackets, because it is
  // present. Statuses without a rule, also "OK" in capitals, pass through unchanged.
  for (const Case& c : std::initializer_list<Case>{
           {"ok", "anything", "ok"},
           {"tool_error", "result_too_large", "result too large"},
           {"tool_error", "timeout", "failed"},
           {"tool_error", std::nullopt, "failed"},
           {"cancelled", std::nullopt, "cancelled"},
           {"not_dispatched", "result_too_large", "refused (result too large)"},
           {"not_dispatched", "", "refused ()"},
           {"not_dispatched", std::nullopt, "refused"},
           {"queued", "x", "queued"},
           {"OK", std::nullopt, "OK"},
       }) {
    EXPECT_EQ(entry(c.status, c.code).outcome(), c.outcome) << c.status;
  }
  // "desktop" counts as a takeover just as "foreground" does in the test above. Other deliveries,
  // another letter case included, give none.
  EXPECT_EQ(entry("ok", {}, "desktop").takeover(), "desktop");
  EXPECT_EQ(entry("ok", {}, "Foreground").takeover(), std::nullopt);
  EXPECT_EQ(entry("ok", {}, "background").takeover(), std::nullopt);
  EXPECT_EQ(entry("ok", {}).takeover(), std::nullopt);
  ASSERT_TRUE(entry("ok", {}).date());
  // The same moment as before without the fraction, so both forms of timestamp must parse.
  EXPECT_DOUBLE_EQ(platform::secondsSince1970(*entry("ok", {}).date()), 1741338300);
  // Status and code are not part of the id, so it cannot tell apart two calls of one tool with the
  // same timestamp.
  EXPECT_EQ(entry("ok", {}).id(), entry("failed", "x").id());
}

}  // namespace
