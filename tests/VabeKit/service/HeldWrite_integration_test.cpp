// Service calls over the libcurl send against the fake service: a GraphQL call, a tool
// call answered as JSON and as an event stream, and held writes that wait through
// pending answers to their result, are denied, expire, or fail after three transient
// failures in a row.
#include <gtest/gtest.h>

#include "VabeKit/service/Graph.h"
#include "VabeKit/service/GraphMcpCall.h"
#include "VabeKit/service/GraphURLSessionSend.h"
#include "VabeKit/service/HeldWrite.h"
#include "platform/tasks/Task.h"
#include "support/FakeService.h"

using namespace VabeKit;
using testsupport::FakeGraphCall;
using testsupport::FakeHeldStep;
using testsupport::FakeServiceReply;
using testsupport::FakeToolCall;

namespace {

// The operation is named PauseDevice, but the fake service's handler and held steps are registered
// under the field, pauseDevice.
constexpr char kPause[] = "mutation PauseDevice($input: PauseDeviceInput!) {\n  pauseDevice(input: $input) { __typename }\n}";

// Runs real requests through URLSessionSend to the fake service. Each test scripts what the
// service does with the next write, then calls pause() or refusalOfPause() and checks the result
// against the counters below.
class ServiceCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler runs when a pause is really carried out, including one released by an executed
    // step, so its counter tells an approved write from one that was only asked for. The check on
    // the variables shows that they arrive unchanged.
    service.onGraph("pauseDevice", [this](const FakeGraphCall& call) {
      ++pausesCarriedOut;
      EXPECT_EQ(call.variables, (nlohmann::json{{"input", {{"deviceId", "dev-1"}}}}));
      return FakeServiceReply::data("pauseDevice", {{"__typename", "PauseDeviceSuccess"}});
    });
    // Answers with the arguments as JSON text, so a test can see exactly what reached the tool.
    service.onTool("echo", [](const FakeToolCall& call) { return testsupport::fakeToolText(call.arguments.dump()); });
  }

  platform::URLRequest pauseRequest() {
    return *Graph::request(service.origin(), service.accessToken(), kPause,
                           nlohmann::json{{"input", {{"deviceId", "dev-1"}}}}, std::nullopt, 20);
  }

  // Real clock, short pauses: the pacing itself is shown by the unit tests.
  static HeldWrite::Pacing quick() {
    // The requested duration is ignored and every pause lasts 5 ms. The stop token is still passed
    // on, so that cancelling can interrupt a pause.
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::duration<double>, std::stop_token token) {
              platform::sleepFor(std::chrono::milliseconds(5), token);
            }};
  }

  // Sends the pause and, if the service holds it, waits for the decision. The callback notes each
  // time a wait is announced, and the empty last argument is a stop token that never stops.
  HeldWrite::WriteAnswer pause() {
    return HeldWrite::answerTo(pauseRequest(), HeldWrite::Act::pause, service.origin(), service.accessToken(),
                               [this](HeldWrite::Act act) { waited.push_back(act); }, send.operation(), quick(), {});
  }

  // Turns the refusal into text for comparison. A pause that succeeds gives the marker instead,
  // and an exception of another type passes through and fails the test.
  std::string refusalOfPause() {
    try {
      pause();
    } catch (const HeldWrite::Refusal& refusal) {
      return refusal.description();
    }
    return "<no refusal>";
  }

  testsupport::FakeService service;
  URLSessionSend send;
  std::vector<HeldWrite::Act> waited;
  int pausesCarriedOut = 0;
};

}  // namespace

TEST_F(ServiceCalls, GraphQLCall) {
  const ServiceAnswer answer = send(pauseRequest(), {});
  EXPECT_EQ(Graph::answer("pauseDevice", answer.status, answer.body),
            Graph::Answer::value(nlohmann::json{{"__typename", "PauseDeviceSuccess"}}));
  const auto seen = service.requestsTo("/graphql");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].operation, "pauseDevice");
  // The service keeps the header under a lowercase name and masks its value, so this shows that a
  // token was sent but not which one.
  EXPECT_EQ(seen[0].header("authorization"), "<redacted>");

  // This request carries no variables, so if it got past the token check the handler's own
  // expectation in SetUp would fail too.
  const auto stranger = Graph::request(service.origin(), "not-a-token", kPause, std::nullopt, std::nullopt, 20);
  const ServiceAnswer refused = send(*stranger, {});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(Graph::answer("pauseDevice", refused.status, refused.body), Graph::Answer::refused("Unauthorized"));
}

TEST_F(ServiceCalls, ToolCallAnsweredAsJsonAndAsEventStream) {
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "event stream" : "JSON");
    service.answerToolsAsEventStream(stream);
    const auto request = McpCall::request(service.origin(), service.accessToken(), "echo", {{"word", "hello"}}, 30);
    ASSERT_TRUE(request);
    const ServiceAnswer answer = send(*request, {});
    EXPECT_EQ(answer.status, 200);
    // Makes sure the service really switched format. Without this, both rounds could pass over
    // plain JSON.
    EXPECT_EQ(answer.contentType.value_or("").find("text/event-stream") != std::string::npos, stream);
    // Takes the JSON-RPC message out of either format, so the parsing after it is the same in both
    // rounds.
    const auto message = McpCall::message(answer.contentType, answer.body);
    ASSERT_TRUE(message);
    const auto parsed = nlohmann::json::parse(stringFromData(*message));
    EXPECT_EQ(parsed["result"]["content"][0]["text"], R"({"word":"hello"})");
  }
}

TEST_F(ServiceCalls, HeldWriteWaitsThroughPendingToTheExecutedAnswer) {
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "event stream" : "JSON");
    service.answerToolsAsEventStream(stream);
    // Two pending answers make the wait ask three times, and the executed step then runs the
    // handler. The id is kept to check that no step is left over.
    const auto id = service.holdNext("pauseDevice", {FakeHeldStep::pending(), FakeHeldStep::pending(), FakeHeldStep::executed()}, 403);
    const auto answer = pause();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(Graph::answer("pauseDevice", answer.status, answer.body),
              Graph::Answer::value(nlohmann::json{{"__typename", "PauseDeviceSuccess"}}));
    EXPECT_EQ(service.stepsLeft(id), 0u);
  }
  // One announcement per write, not per pending answer: two rounds with two pending answers each
  // give two entries, not four. The handler has likewise run once per round.
  EXPECT_EQ(waited, (std::vector<HeldWrite::Act>{HeldWrite::Act::pause, HeldWrite::Act::pause}));
  EXPECT_EQ(pausesCarriedOut, 2);
}

TEST_F(ServiceCalls, HeldWriteDeniedOrExpired) {
  service.holdNext("pauseDevice", {FakeHeldStep::pending(), FakeHeldStep::denied("ada@example.com", "keep it running")});
  EXPECT_EQ(refusalOfPause(), "Pausing this Mac was denied by ada@example.com: keep it running.");
  service.holdNext("pauseDevice", {FakeHeldStep::expired()});
  EXPECT_EQ(refusalOfPause(), "The approval request to pause this Mac expired. Try again.");
  service.holdNext("pauseDevice", {FakeHeldStep::executedUnreadable()});
  EXPECT_EQ(refusalOfPause(), "Pausing this Mac was approved, but its answer did not reach this app.");
  // Only the last of the three writes was carried out. Its answer was lost after approval, which
  // is why the text says it was approved and does not ask for another try.
  EXPECT_EQ(pausesCarriedOut, 1);
}

TEST_F(ServiceCalls, HeldWriteFailsAfterThreeTransientFailuresInARow) {
  // Tool errors and HTTP 502 or 503 count alike as transient. Three in a row are tolerated and the
  // fourth ends the wait with its own message, so the executed step is never reached: one step
  // stays and nothing is carried out.
  const auto id = service.holdNext("pauseDevice", {FakeHeldStep::transient(), FakeHeldStep::httpStatus(503),
                                                   FakeHeldStep::transient("platform_db_unavailable"),
                                                   FakeHeldStep::httpStatus(502, "the coordinator restarts"),
                                                   FakeHeldStep::executed()});
  EXPECT_EQ(refusalOfPause(), "the coordinator restarts");
  EXPECT_EQ(service.stepsLeft(id), 1u);
  EXPECT_EQ(pausesCarriedOut, 0);

  // Three in a row, then a pending answer: the count starts again.
  service.holdNext("pauseDevice", {FakeHeldStep::transient(), FakeHeldStep::transient(), FakeHeldStep::transient(),
                                   FakeHeldStep::pending(), FakeHeldStep::transient(), FakeHeldStep::executed()});
  // Four transient failures in all, but never more than three in a row, so the write still
  // succeeds.
  EXPECT_EQ(pause().status, 200);
}

TEST_F(ServiceCalls, TheWaitEndsWhenItsCallerIsCancelled) {
  // The step is given 30 seconds and the stop comes after 200 ms, so the stop arrives while the
  // first wait is still unanswered.
  service.holdNext("pauseDevice", {FakeHeldStep::pending(std::chrono::seconds(30))});
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  // Cancelling must surface as CancellationError, not as a refusal or a transport error. The
  // callback is left empty here, which the wait has to accept.
  EXPECT_THROW(HeldWrite::answerTo(pauseRequest(), HeldWrite::Act::pause, service.origin(), service.accessToken(), {},
                                   send.operation(), stop.get_token()),
               platform::CancellationError);
  // EXPECT_THROW does not leave the test when it fails, so the join is always reached. Destroying
  // a thread that is still joinable would end the whole process.
  canceller.join();
}
