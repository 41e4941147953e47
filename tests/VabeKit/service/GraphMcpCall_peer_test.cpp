// Our tool calls against a tool server built on the official MCP TypeScript SDK,
// stateless over Streamable HTTP: the SDK takes our request, and our reader takes its
// answer both as plain JSON and as an event stream.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VabeKit/service/GraphMcpCall.h"
#include "VabeKit/service/GraphURLSessionSend.h"
#include "VabeKit/service/HeldWrite.h"
#include "support/ServicePeerTest.h"

using namespace VabeKit;

namespace {

constexpr char kToken[] = "peer-access-token";

struct McpServer {
  static constexpr const char* script = "mcp-tool-server.cjs";
  static std::vector<std::string> arguments() { return {kToken}; }
};

class McpPeer : public testsupport::ServicePeerTest<McpServer> {
 protected:
  static std::string origin(const std::string& path = "") { return peerOrigin(path); }

  URLSessionSend send;
};

}  // namespace

TEST_F(McpPeer, AnswersOurToolCallAsEventStreamAndAsJson) {
  struct Case {
    const char* name;
    std::string origin;
    const char* contentType;
  };
  for (const Case& c : {Case{"event stream", origin(), "text/event-stream"}, Case{"JSON", origin("/json"), "application/json"}}) {
    SCOPED_TRACE(c.name);
    const auto request = McpCall::request(c.origin, kToken, "echo", {{"word", "hello \"peer\""}}, 30);
    ASSERT_TRUE(request);
    const ServiceAnswer answer = send(*request, {});
    ASSERT_EQ(answer.status, 200) << stringFromData(answer.body);
    EXPECT_NE(answer.contentType.value_or("").find(c.contentType), std::string::npos);

    const auto message = McpCall::message(answer.contentType, answer.body);
    ASSERT_TRUE(message);
    const auto parsed = nlohmann::json::parse(stringFromData(*message));
    EXPECT_EQ(parsed["jsonrpc"], "2.0");
    EXPECT_EQ(parsed["id"], 1);
    EXPECT_EQ(nlohmann::json::parse(parsed["result"]["content"][0]["text"].get<std::string>()),
              (nlohmann::json{{"word", "hello \"peer\""}}));

    // The approval wait reads such an answer: a result that is no error is the write's answer.
    const auto step = HeldWrite::read(answer.status, answer.contentType, answer.body);
    EXPECT_EQ(step.kind, HeldWrite::Step::Kind::done);
    EXPECT_EQ(nlohmann::json::parse(stringFromData(step.bytes)), (nlohmann::json{{"word", "hello \"peer\""}}));
  }
}

TEST_F(McpPeer, ToolErrorsAndRefusalsReadAsFailures) {
  // Arguments the tool's schema refuses come back as an error result.
  const auto wrong = McpCall::request(origin("/json"), kToken, "echo", {{"other", "x"}}, 30);
  const ServiceAnswer answer = send(*wrong, {});
  const auto step = HeldWrite::read(answer.status, answer.contentType, answer.body);
  EXPECT_EQ(step.kind, HeldWrite::Step::Kind::refused) << stringFromData(answer.body);

  const auto stranger = McpCall::request(origin(), "wrong-token", "echo", {{"word", "x"}}, 30);
  const ServiceAnswer refused = send(*stranger, {});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(HeldWrite::read(refused.status, refused.contentType, refused.body),
            HeldWrite::Step::refused(HeldWrite::Refusal::Reason::failed("Unauthorized")));
}
