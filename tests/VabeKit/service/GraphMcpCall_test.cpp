/*
 * Checks both halves of a tool call without a network: building the JSON-RPC POST request, and
 * picking the message out of an answer body. The request tests compare exact bytes, so a change in
 * key order, spacing or escaping fails them. The reading tests run a table of content types and
 * bodies through one helper that turns the resulting bytes back into a string.
 */
#include "VabeKit/service/GraphMcpCall.h"

#include <gtest/gtest.h>

using namespace VabeKit;

namespace {

// Keeps "no message found" as nullopt, so a case can tell it from a message that is empty.
std::optional<std::string> messageOf(std::optional<std::string> contentType, const std::string& body) {
  auto bytes = McpCall::message(contentType, dataFromString(body));
  if (!bytes) return std::nullopt;
  return stringFromData(*bytes);
}

}  // namespace

TEST(McpCallRequest, EnvelopeByteForByte) {
  // The two trailing slashes are dropped before /mcp is added. The arguments go in as approval_id,
  // a and come out sorted by key, with é left as raw UTF-8 rather than escaped.
  const auto request = McpCall::request("https://api.example.com//", "tok", "manage__approval_wait",
                                        {{"approval_id", "ap_1"}, {"a", "é"}}, 90);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url.absoluteString(), "https://api.example.com/mcp");
  EXPECT_EQ(request->httpMethod, "POST");
  EXPECT_EQ(request->timeoutInterval.count(), 90.0);
  const platform::HTTPHeaderFields headers{
      {"Authorization", "Bearer tok"},
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"},
  };
  EXPECT_EQ(request->allHTTPHeaderFields(), headers);
  ASSERT_TRUE(request->httpBody);
  EXPECT_EQ(stringFromData(*request->httpBody),
            R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"a":"é","approval_id":"ap_1"},"name":"manage__approval_wait"}})");
}

TEST(McpCallRequest, NoArgumentsIsAnEmptyObject) {
  const auto request = McpCall::request("http://127.0.0.1:9", "t", "x", {}, 30);
  ASSERT_TRUE(request);
  EXPECT_EQ(stringFromData(*request->httpBody),
            R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"x"}})");
}

TEST(McpCallRequest, NoRequestWithoutAUrlTheTokenMayGoTo) {
  // Plain http is refused for a remote host, though the test above gets a request for it on
  // loopback; ftp is refused even for localhost.
  for (const char* origin : {"", "nope", "http://api.example.com", "ftp://localhost"})
    EXPECT_FALSE(McpCall::request(origin, "t", "x", {}, 30)) << origin;
}

TEST(McpCallMessage, Readings) {
  const std::string json = R"({"jsonrpc":"2.0","id":1,"result":{}})";
  struct Case {
    const char* name;
    std::optional<std::string> contentType;
    std::string body;
    std::optional<std::string> expected;
  };
  // Without an exact lower-case text/event-stream type the body passes through untouched. In a
  // stream, the first data line that is neither blank nor [DONE] after trimming wins, and later
  // data lines are not joined to it. The payload is not checked to be JSON, as the last row shows.
  // The form feed literal is split because the d of data is a hex digit.
  const Case cases[] = {
      {"plain JSON as it is", "application/json", json, json},
      {"no content type", std::nullopt, "data: x", "data: x"},
      {"JSON holding data lines stays", "application/json", "data: {}\n", "data: {}\n"},
      {"case-sensitive type test", "Text/Event-Stream", "data: {}", "data: {}"},
      {"stream with charset, event, [DONE], spaced data", "text/event-stream; charset=utf-8",
       "event: message\ndata: [DONE]\ndata:   " + json + " \t\n\n", json},
      {"first usable line only", "text/event-stream", "data: {\"a\":1}\ndata: {\"b\":2}\n", R"({"a":1})"},
      {"no space after colon", "text/event-stream", "data:{}", "{}"},
      {"CR line ends", "text/event-stream", "id: 1\rdata: {}\r", "{}"},
      {"CR LF line ends", "text/event-stream", "event: m\r\ndata: {}\r\n\r\n", "{}"},
      {"U+2028 breaks a line", "text/event-stream", "event: m\u2028data: {}", "{}"},
      {"form feed and NEL break lines", "text/event-stream", "event: x\x0c" "data: {}\u0085id: 2", "{}"},
      {"no-break space trimmed", "text/event-stream", "data:\u00a0{}\u3000", "{}"},
      {"only spaces after data:", "text/event-stream", "data:    \ndata:\t\n", std::nullopt},
      {"empty stream", "text/event-stream", "", std::nullopt},
      {"comments and other fields", "text/event-stream", ": ping\nevent: message\nid: 3\n", std::nullopt},
      {"field name case-sensitive", "text/event-stream", "Data: {}\n", std::nullopt},
      {"only [DONE]", "text/event-stream", "data: [DONE]\n", std::nullopt},
      {"invalid UTF-8 repaired", "text/event-stream", "data: \xff\n", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messageOf(c.contentType, c.body), c.expected);
  }
}
