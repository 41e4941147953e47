#pragma once
// Tool calls to the service: a JSON-RPC 2.0 "tools/call" POST to "<api origin>/mcp",
// and taking the JSON-RPC message out of its answer, which comes as plain JSON or as
// an event stream. Pure, like Graph.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "VabeKit/Data.h"
#include "platform/net/URLRequest.h"

namespace VabeKit::McpCall {

// {"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{...},"name":tool}}
// (compact, keys sorted) to `apiUrl` without trailing "/"s followed by "/mcp", with the
// bearer token, the JSON content type and "Accept: application/json, text/event-stream".
// None when that is not a URL, or not one a token may go to (https, or http to this
// machine).
std::optional<platform::URLRequest> request(std::string_view apiUrl, std::string_view accessToken,
                                            std::string_view tool,
                                            const std::map<std::string, std::string>& arguments, double timeout);

// The JSON-RPC message of a tool answer, unparsed. A content type without
// "text/event-stream" gives the body as it is; an event stream gives the first "data:"
// line whose rest, without spaces and tabs around it, is neither empty nor "[DONE]",
// and none when there is no such line.
std::optional<Data> message(const std::optional<std::string>& contentType, const Data& body);

}  // namespace VabeKit::McpCall
