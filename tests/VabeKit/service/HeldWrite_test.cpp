/*
 * Checks held writes, meaning writes the service answers with an approval id first and a result
 * later, without network or real time. The tests go from the inside out: the texts, heldCardIn,
 * which finds the id, read, which turns one wait answer into a Step, waitOn, which repeats the
 * wait until a Step ends it, and answerTo, which joins the first send to that wait. ScriptedSend
 * supplies the answers in order and records the requests. FakePacing supplies the clock and
 * records the pauses, so retry counts and delays can be checked exactly.
 */
#include "VabeKit/service/HeldWrite.h"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

#include "VabeKit/service/Graph.h"
#include "platform/tasks/Task.h"
#include "platform/net/URLError.h"

using namespace VabeKit;
using namespace VabeKit::HeldWrite;
using Reason = Refusal::Reason;

namespace {

constexpr char kOrigin[] = "https://api.example.com";

// Builds the tool result of one wait. isError is true by default even for pending and executed
// answers, because read looks at the approval record only when it is true. Without a status the
// record is left out altogether.
nlohmann::json waitResult(const std::string& text, const std::optional<std::string>& status, bool isError = true) {
  nlohmann::json result = {{"content", {{{"type", "text"}, {"text", text}}}}, {"isError", isError}};
  if (status) result["_meta"] = {{"io.quillmere/approval", {{"status", *status}}}};
  return result;
}

// Wraps a result the way a successful wait arrives: HTTP 200, with the outcome inside the JSON-RPC
// envelope.
ServiceAnswer rpc(const nlohmann::json& result) {
  return {200, "application/json", dataFromString(nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}.dump())};
}
ServiceAnswer pendingAnswer() { return rpc(waitResult("waiting", "pending_approval")); }
ServiceAnswer executedAnswer(const std::string& text) { return rpc(waitResult(text, "executed")); }
// The number ends up in the message, so transientAnswer(4) says "busy 4" and a test can tell which
// failure's text was reported.
ServiceAnswer transientAnswer(int n) { return {503, std::nullopt, dataFromString(R"({"error":{"message":"busy )" + std::to_string(n) + "\"}}")}; }

// Thrown by a send that fails with something other than a std::exception.
struct NotAnException {};

// A send that answers from a script: an answer, or an error to throw.
struct ScriptedSend {
  // A plain string in a script becomes a string entry and is thrown as a timed-out URLError, while
  // an answer is returned.
  std::deque<std::variant<ServiceAnswer, std::string, NotAnException>> script;
  std::vector<platform::URLRequest> sent;

  SendOperation operation() {
    // The returned function points back at this object, so the object must outlive it. A script
    // assigned later is seen by functions made earlier.
    return [this](const platform::URLRequest& request, std::stop_token) -> ServiceAnswer {
      // Recorded before anything can be thrown, so sent also counts the sends that fail.
      sent.push_back(request);
      if (script.empty()) throw std::logic_error("nothing scripted");
      // Copied before the pop, which destroys the element in the queue.
      auto next = script.front();
      script.pop_front();
      if (auto* text = std::get_if<std::string>(&next)) throw platform::URLError(platform::URLError::Code::timedOut, *text);
      if (auto* odd = std::get_if<NotAnException>(&next)) throw *odd;
      return std::get<ServiceAnswer>(next);
    };
  }
};

// A clock that moves only when told, and pauses that only count.
struct FakePacing {
  // Starts at a fixed point and moves only in timed(). Pauses do not advance it, so the time a
  // wait measures for a send is exactly perSend.
  std::chrono::steady_clock::time_point now{};
  std::chrono::milliseconds perSend{0};  // how long each answer takes to come
  std::vector<double> pauses;

  Pacing pacing() {
    return {[this] { return now; },
            [this](std::chrono::duration<double> duration, std::stop_token token) {
              // Behaves like a real sleep that is stopped: a cancelled pause throws and is not
              // added to the list.
              platform::checkCancellation(token);
              pauses.push_back(duration.count());
            }};
  }
  // Moves the clock before the answer is handed over, so to the caller the send seems to have
  // taken perSend. It must wrap the send of the same object whose pacing() the wait uses, or the
  // wait sees no time pass.
  SendOperation timed(SendOperation send) {
    return [this, send](const platform::URLRequest& request, std::stop_token token) {
      now += perSend;
      return send(request, token);
    };
  }
};

Data bytes(const std::string& text) { return dataFromString(text); }

}  // namespace

TEST(HeldWriteTexts, WaitingLinesEndInOneEllipsisCharacter) {
  EXPECT_EQ(waitingLine(Act::vabe), "Waiting for approval to vabe this Mac\u2026");
  EXPECT_EQ(waitingLine(Act::pause), "Waiting for approval to pause this Mac\u2026");
  EXPECT_EQ(waitingLine(Act::resume), "Waiting for approval to resume this Mac\u2026");
  // The line must hold the single character U+2026 and not three full stops.
  EXPECT_EQ(waitingLine(Act::vabe).find("..."), std::string::npos);
}

TEST(HeldWriteTexts, Refusals) {
  struct Case {
    Act act;
    Reason reason;
    const char* text;
  };
  // Name and reason of a denial are independent, so all four combinations appear. The text of a
  // failure is shown as it is, whatever the act. A lost answer reads differently for vabe, where a
  // new device may already exist and has to be removed before another try.
  const Case cases[] = {
      {Act::pause, Reason::denied(std::nullopt, std::nullopt), "Pausing this Mac was denied."},
      {Act::vabe, Reason::denied("ada@example.com", "not this one"), "Vabing this Mac was denied by ada@example.com: not this one."},
      {Act::resume, Reason::denied("ada", std::nullopt), "Resuming this Mac was denied by ada."},
      {Act::resume, Reason::denied(std::nullopt, "later"), "Resuming this Mac was denied: later."},
      {Act::vabe, Reason::failed("some text"), "some text"},
      {Act::vabe, Reason::expired(), "The approval request to vabe this Mac expired. Try again."},
      {Act::resume, Reason::expired(), "The approval request to resume this Mac expired. Try again."},
      {Act::vabe, Reason::answerLost(),
       "Vabing this Mac was approved, but its credential did not reach this app. If the dashboard lists a new device "
       "for this Mac, remove it, then vabe it again."},
      {Act::pause, Reason::answerLost(), "Pausing this Mac was approved, but its answer did not reach this app."},
  };
  for (const auto& c : cases) {
    const Refusal refusal(c.act, c.reason);
    EXPECT_EQ(refusal.description(), c.text);
    // Code that catches a plain std::exception must get the same text.
    EXPECT_STREQ(refusal.what(), c.text);
  }
}

// An id is returned only if every element of errors is an object and the first one has the reason
// approval_pending with a non-empty text as approvalId. In all other cases there is nothing to
// wait on, and the answer is treated as an ordinary one.
TEST(HeldWriteCard, Recognition) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"held", R"({"errors":[{"message":"m","extensions":{"reason":"approval_pending","approvalId":"ap_1"}}]})", "ap_1"},
      {"no approval id", R"({"errors":[{"extensions":{"reason":"approval_pending"}}]})", std::nullopt},
      {"empty approval id", R"({"errors":[{"extensions":{"reason":"approval_pending","approvalId":""}}]})", std::nullopt},
      {"id not a text", R"({"errors":[{"extensions":{"reason":"approval_pending","approvalId":7}}]})", std::nullopt},
      {"other reason", R"({"errors":[{"extensions":{"reason":"denied","approvalId":"ap_1"}}]})", std::nullopt},
      {"only the first error counts",
       R"({"errors":[{"message":"x"},{"extensions":{"reason":"approval_pending","approvalId":"ap_1"}}]})", std::nullopt},
      {"a non-object element", R"({"errors":[{"extensions":{"reason":"approval_pending","approvalId":"ap_1"}},2]})", std::nullopt},
      {"no errors", R"({"data":{}})", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(heldCardIn(bytes(c.body)), c.id);
  }
}

// Covers every kind of Step. Transport comes first: a 5xx status is transient, while 401 and 403
// are final. In a 200 answer a JSON-RPC error is final, and then isError decides whether the
// approval record is consulted or the text is simply the result.
TEST(HeldWriteRead, Readings) {
  const auto executed = std::string(R"({"data":{"registerDevice":{"__typename":"RegisterDeviceSuccess"}}})");
  // Sets the full approval record, for rows that need more than the status waitResult can give.
  auto withRecord = [](nlohmann::json result, nlohmann::json record) {
    result["_meta"] = {{"io.quillmere/approval", std::move(record)}};
    return result;
  };
  struct Case {
    const char* name;
    ServiceAnswer answer;
    Step step;
  };
  // An executed text has to be a JSON object that looks like a GraphQL answer: {"errors":null}
  // passes, but "approved" and [1] mean the answer was lost. Empty names in a denial count as
  // absent. An event stream is unpacked only for a successful status, so the 500 row reports the
  // fixed HTTP text and not the "x" in its data line.
  const std::vector<Case> cases = {
      {"pending", pendingAnswer(), Step::pending()},
      {"executed", executedAnswer(executed), Step::done(bytes(executed))},
      {"executed with errors (null too)", executedAnswer(R"({"errors":null})"), Step::done(bytes(R"({"errors":null})"))},
      {"executed without an answer", executedAnswer("approved"), Step::refused(Reason::answerLost())},
      {"executed with an array", executedAnswer("[1]"), Step::refused(Reason::answerLost())},
      {"denied without names", rpc(waitResult("no", "denied")), Step::refused(Reason::denied(std::nullopt, std::nullopt))},
      {"denied by with reason",
       rpc(withRecord(waitResult("no", std::nullopt), {{"status", "denied"}, {"decided_by", "ada"}, {"reason", "why"}})),
       Step::refused(Reason::denied("ada", "why"))},
      {"denied with empty names",
       rpc(withRecord(waitResult("no", std::nullopt), {{"status", "denied"}, {"decided_by", ""}, {"reason", ""}})),
       Step::refused(Reason::denied(std::nullopt, std::nullopt))},
      {"expired", rpc(waitResult("late", "expired")), Step::refused(Reason::expired())},
      {"isError false ignores the record", rpc(waitResult("plain", "denied", false)), Step::done(bytes("plain"))},
      {"isError not a boolean", rpc([&] {
         // The number 1 is not the boolean true, so the record saying denied is ignored and the
         // text comes back as a result.
         auto r = waitResult("one", "denied");
         r["isError"] = 1;
         return r;
       }()),
       Step::done(bytes("one"))},
      {"unknown status, coordinator down",
       rpc([&] {
         // A status that is not recognised falls through to the error code, and this code marks a
         // failure worth another try.
         auto r = waitResult("down", "weird");
         r["structuredContent"] = {{"error", {{"code", "approval_coordinator_unreachable"}}}};
         return r;
       }()),
       Step::transient("down")},
      {"no status, database down",
       rpc([&] {
         // The same fallback with no approval record at all.
         auto r = waitResult("db", std::nullopt);
         r["structuredContent"] = {{"error", {{"code", "platform_db_unavailable"}}}};
         return r;
       }()),
       Step::transient("db")},
      {"other code", rpc([&] {
         // Any code outside the transient ones ends the wait, with the tool's text as the reason.
         auto r = waitResult("nope", std::nullopt);
         r["structuredContent"] = {{"error", {{"code", "forbidden"}}}};
         return r;
       }()),
       Step::refused(Reason::failed("nope"))},
      {"other code, no text", rpc(nlohmann::json{{"isError", true}, {"content", nlohmann::json::array()}}),
       Step::refused(Reason::failed("Quillmere refused the wait."))},
      {"texts joined, non-texts skipped",
       rpc({{"content", {{{"type", "text"}, {"text", "a"}}, {{"type", "image"}}, {{"type", "text"}, {"text", "b"}}}}}),
       Step::done(bytes("a\nb"))},
      {"content with a non-object gives no text", rpc({{"content", {{{"text", "a"}}, 3}}}), Step::done(bytes(""))},
      {"JSON-RPC error", {200, "application/json", bytes(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"bad id"}})")},
       Step::refused(Reason::failed("bad id"))},
      {"neither result nor error", {200, "application/json", bytes(R"({"jsonrpc":"2.0","id":1})")},
       Step::refused(Reason::failed("Quillmere's answer could not be read."))},
      {"unreadable 200", {200, "application/json", bytes("<html>")}, Step::refused(Reason::failed("Quillmere's answer could not be read."))},
      {"event stream", {200, "text/event-stream", bytes("event: message\ndata: " + nlohmann::json{{"result", waitResult("w", "pending_approval")}}.dump() + "\n\n")},
       Step::pending()},
      {"event stream without data", {200, "text/event-stream", bytes(": ping\n")},
       Step::refused(Reason::failed("Quillmere's answer could not be read."))},
      {"401 without JSON", {401, std::nullopt, bytes("nope")},
       Step::refused(Reason::failed("Quillmere answered HTTP 401 while waiting for the approval."))},
      {"403 with a message", {403, "application/json", bytes(R"({"error":{"message":"not yours"}})")}, Step::refused(Reason::failed("not yours"))},
      {"503 is transient", {503, std::nullopt, bytes("")}, Step::transient("Quillmere answered HTTP 503 while waiting for the approval.")},
      {"non-2xx raw body is not an event stream", {500, "text/event-stream", bytes("data: {\"error\":{\"message\":\"x\"}}")},
       Step::transient("Quillmere answered HTTP 500 while waiting for the approval.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.answer.status, c.answer.contentType, c.answer.body), c.step);
  }
}

class HeldWriteWait : public ::testing::Test {
 protected:
  // The send and the pacing come from the same FakePacing, so the wait reads the very clock that
  // its sends move.
  Data wait() { return waitOn("ap_1", Act::pause, kOrigin, "tok", pacing.timed(send.operation()), pacing.pacing(), {}); }
  // Gives the text of the refusal that ended the wait, or a marker if the wait succeeded. Other
  // exceptions pass through and fail the test.
  std::string refusalText() {
    try {
      wait();
    } catch (const Refusal& refusal) {
      return refusal.description();
    }
    return "<no refusal>";
  }

  ScriptedSend send;
  FakePacing pacing;
};

TEST_F(HeldWriteWait, SendsTheWaitToolWithTheApprovalId) {
  send.script = {executedAnswer(R"({"data":{}})")};
  EXPECT_EQ(wait(), bytes(R"({"data":{}})"));
  ASSERT_EQ(send.sent.size(), 1u);
  EXPECT_EQ(send.sent[0].url.absoluteString(), "https://api.example.com/mcp");
  // The wait has a longer timeout than an ordinary call, since the service may hold the request
  // open until there is a decision.
  EXPECT_EQ(send.sent[0].timeoutInterval.count(), 90.0);
  EXPECT_EQ(stringFromData(*send.sent[0].httpBody),
            R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"approval_id":"ap_1"},"name":"manage__approval_wait"}})");
}

// The first three failures are one of each sort: an HTTP 503, a thrown object that is not a
// std::exception, and a URLError. The pending answer sets the count back to zero, so three more
// are allowed and the eighth send succeeds. Without the reset, the failure numbered 4 would have
// ended the wait.
TEST_F(HeldWriteWait, PendingAnswersResetTheTransientCount) {
  send.script = {transientAnswer(1), NotAnException{}, "timed out", pendingAnswer(), transientAnswer(4),
                 transientAnswer(5), transientAnswer(6), executedAnswer(R"({"data":{"x":1}})")};
  pacing.perSend = std::chrono::seconds(5);  // a long poll: no pause after pending
  EXPECT_EQ(wait(), bytes(R"({"data":{"x":1}})"));
  EXPECT_EQ(send.sent.size(), 8u);
  // Parentheses and not braces: this is six elements of 1.0, not a list of 6 and 1. The pending
  // answer adds none, because it took five seconds to come.
  EXPECT_EQ(pacing.pauses, std::vector<double>(6, 1.0));  // one second after each transient failure
}

TEST_F(HeldWriteWait, TheFourthTransientFailureInARowEndsTheWaitWithItsText) {
  send.script = {transientAnswer(1), transientAnswer(2), transientAnswer(3), "the fourth"};
  // A URLError is reported by the standard description of its code, so the scripted words "the
  // fourth" do not appear.
  EXPECT_EQ(refusalText(), platform::URLError::descriptionOf(platform::URLError::Code::timedOut));
  // A thrown object without any text gets a general sentence.
  send.script = {transientAnswer(1), NotAnException{}, transientAnswer(3), NotAnException{}};
  EXPECT_EQ(refusalText(), "The operation could not be completed.");
  send.script = {transientAnswer(1), transientAnswer(2), transientAnswer(3), transientAnswer(4)};
  // The two runs above have already recorded eight requests. Clearing them makes the count below
  // that of the last run alone.
  send.sent.clear();
  EXPECT_EQ(refusalText(), "busy 4");
  EXPECT_EQ(send.sent.size(), 4u);
}

// Pending answers that come back after 0.2 seconds would make the wait spin, so each is followed
// by a pause of one second. The executed answer ends the wait without one, which leaves two pauses
// for three sends.
TEST_F(HeldWriteWait, QuickPendingAnswersArePaced) {
  send.script = {pendingAnswer(), pendingAnswer(), executedAnswer(R"({"data":{}})")};
  pacing.perSend = std::chrono::milliseconds(200);
  wait();
  EXPECT_EQ(pacing.pauses, (std::vector<double>{1.0, 1.0}));
}

// None of these is tried again. Each script ends with the refusal, so a further send would find
// nothing scripted.
TEST_F(HeldWriteWait, RefusalsEndTheWaitAtOnce) {
  send.script = {pendingAnswer(), rpc(waitResult("no", "denied"))};
  EXPECT_EQ(refusalText(), "Pausing this Mac was denied.");
  // A 401 is final where a 503 would be retried, because asking again with the same token cannot
  // help.
  send.script = {ServiceAnswer{401, std::nullopt, bytes("")}};
  EXPECT_EQ(refusalText(), "Quillmere answered HTTP 401 while waiting for the approval.");
  send.script = {rpc(waitResult("late", "expired"))};
  EXPECT_EQ(refusalText(), "The approval request to pause this Mac expired. Try again.");
}

// An origin that cannot form a URL is reported as a refusal quoting that origin, before any
// request goes out.
TEST_F(HeldWriteWait, NoUrlNoWait) {
  try {
    waitOn("ap_1", Act::vabe, "not a url", "tok", send.operation(), pacing.pacing(), {});
    // Reached only if waitOn returns, which would otherwise let the test pass without checking the
    // text.
    FAIL();
  } catch (const Refusal& refusal) {
    EXPECT_EQ(refusal.description(), "not a url is not a URL");
  }
  EXPECT_TRUE(send.sent.empty());
}

TEST_F(HeldWriteWait, CancellationEndsTheWaitAtOnce) {
  std::stop_source stop;
  // Cancelled while pausing after a transient failure: the wait ends with the cancellation error.
  send.script = {transientAnswer(1), executedAnswer("{}")};
  // Keeps the fake clock and replaces only the pause, so that the stop falls exactly between two
  // sends.
  Pacing cancelling = pacing.pacing();
  cancelling.pause = [&](std::chrono::duration<double>, std::stop_token token) {
    stop.request_stop();
    platform::checkCancellation(token);
  };
  EXPECT_THROW(waitOn("ap_1", Act::vabe, kOrigin, "tok", send.operation(), cancelling, stop.get_token()),
               platform::CancellationError);
  // The executed answer is still in the script: no send follows a cancelled pause.
  EXPECT_EQ(send.sent.size(), 1u);

  // A send that fails because it was stopped is not a transient failure.
  std::stop_source stopped;
  // Requests the stop itself before it throws, so by the time the wait sees the URLError its token
  // is already stopped. The caller must then get CancellationError and not the URLError.
  SendOperation failing = [&](const platform::URLRequest&, std::stop_token) -> ServiceAnswer {
    stopped.request_stop();
    throw platform::URLError(platform::URLError::Code::cancelled, "stopped");
  };
  EXPECT_THROW(waitOn("ap_1", Act::vabe, kOrigin, "tok", failing, pacing.pacing(), stopped.get_token()),
               platform::CancellationError);
}

TEST(HeldWriteAnswer, AnAnswerThatIsNotHeldComesBackAsItIs) {
  ScriptedSend send;
  // The reason says pending but there is no approval id, so there is nothing to wait on. Status
  // 403 and the body come back untouched, and the callback is not called.
  const std::string body = R"({"errors":[{"extensions":{"reason":"approval_pending"}}]})";
  send.script = {ServiceAnswer{403, "application/json", bytes(body)}};
  int waited = 0;
  const auto request = Graph::request(kOrigin, "tok", "mutation M { m }", std::nullopt, std::nullopt, 30);
  const auto answer = answerTo(*request, Act::vabe, kOrigin, "tok", [&](Act) { ++waited; }, send.operation(), {});
  EXPECT_EQ(answer, (WriteAnswer{403, bytes(body)}));
  EXPECT_EQ(waited, 0);
}

// Three sends in all: the write, answered as held, then two waits, the first pending and the
// second executed. The result pairs the executed body with status 200 and not with the 403 of the
// first answer, so the caller can read it like a write that was never held.
TEST(HeldWriteAnswer, AHeldAnswerWaitsAndGivesTheExecutedAnswerWith200) {
  ScriptedSend send;
  FakePacing pacing;
  pacing.perSend = std::chrono::seconds(2);
  send.script = {ServiceAnswer{403, "application/json",
                               bytes(R"({"errors":[{"extensions":{"reason":"approval_pending","approvalId":"ap_9"}}]})")},
                 pendingAnswer(), executedAnswer(R"({"data":{"pauseDevice":{"__typename":"PauseDeviceSuccess"}}})")};
  std::vector<Act> waited;
  const auto request = Graph::request(kOrigin, "tok", "mutation M { m }", std::nullopt, std::nullopt, 30);
  const auto answer = answerTo(*request, Act::pause, kOrigin, "tok", [&](Act act) { waited.push_back(act); },
                               pacing.timed(send.operation()), pacing.pacing(), {});
  EXPECT_EQ(answer, (WriteAnswer{200, bytes(R"({"data":{"pauseDevice":{"__typename":"PauseDeviceSuccess"}}})")}));
  // The callback is called once, before the decision is known, however often the wait is repeated.
  EXPECT_EQ(waited, std::vector<Act>{Act::pause});
  ASSERT_EQ(send.sent.size(), 3u);
  // The second request must carry the id found in the first answer, which shows that the two steps
  // are joined.
  EXPECT_NE(stringFromData(*send.sent[1].httpBody).find(R"("approval_id":"ap_9")"), std::string::npos);
}

// Only waits are retried. A transport error on the write itself reaches the caller after a single
// send and as a URLError, not wrapped in a Refusal.
TEST(HeldWriteAnswer, TheFirstSendsErrorPassesUnchanged) {
  ScriptedSend send;
  send.script = {std::string("no route")};
  const auto request = Graph::request(kOrigin, "tok", "mutation M { m }", std::nullopt, std::nullopt, 30);
  EXPECT_THROW(answerTo(*request, Act::vabe, kOrigin, "tok", {}, send.operation(), {}), platform::URLError);
}
