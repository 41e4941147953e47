/*
 * Wraps a tool name and its arguments in a JSON-RPC call that bearerJSONPost turns into a request,
 * and on the way back cuts one message out of an event stream or hands a plain body on untouched,
 * leaving the parsing to the caller.
 */
#include "VabeKit/service/GraphMcpCall.h"

#include <nlohmann/json.hpp>

#include "VabeKit/TextLines.h"
#include "VabeKit/model/DriveText.h"
#include "VabeKit/service/GraphRequest.h"

namespace VabeKit::McpCall {

std::optional<platform::URLRequest> request(std::string_view apiUrl, std::string_view accessToken,
                                            std::string_view tool,
                                            const std::map<std::string, std::string>& arguments, double timeout) {
  nlohmann::json argumentObject = nlohmann::json::object();
  for (const auto& [name, value] : arguments) argumentObject[name] = value;
  const nlohmann::json body = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "tools/call"},
      {"params", {{"name", std::string(tool)}, {"arguments", std::move(argumentObject)}}},
  };
  return bearerJSONPost(apiUrl, "/mcp", accessToken, "application/json, text/event-stream", body, timeout);
}

std::optional<Data> message(const std::optional<std::string>& contentType, const Data& body) {
  if (!contentType || contentType->find("text/event-stream") == std::string::npos) return body;
  // The lines below are views into this local copy, so the one that is found has to be copied into
  // a Data before returning.
  const std::string text = DriveText::repairUtf8(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  for (std::string_view line : lines(text)) {
    if (line.empty() || !line.starts_with("data:")) continue;
    // From "data: {}" the five characters of "data:" go first, then the space, which leaves "{}".
    const std::string_view rest = trimmingSpacesAndTabs(line.substr(5));
    if (!rest.empty() && rest != "[DONE]") return Data(rest.begin(), rest.end());
  }
  return std::nullopt;
}

}  // namespace VabeKit::McpCall
