#pragma once
// GraphQL calls to the service: the authenticated POST to "<api origin>/graphql" and
// the reading of its answer. Both halves are pure; the caller sends the request with
// its own send operation (GraphSend.h) and hands the status and body back here.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "VabeKit/Data.h"
#include "platform/net/URLRequest.h"

namespace VabeKit::Graph {

// The reading of one GraphQL answer.
struct Answer {
  enum class Kind {
    value,    // a 2xx answer: the object under "data" at the requested field, when there is one
    error,    // the answer's first GraphQL error, whatever the status
    refused,  // a status outside 2xx without GraphQL errors
  };

  Kind kind = Kind::value;
  std::optional<nlohmann::json> object;  // value: the field's object (always a JSON object), or none
  std::optional<std::string> code;       // error: extensions.code, when a text
  std::optional<std::string> message;    // error: always present; refused: the "error" object's message

  static Answer value(std::optional<nlohmann::json> object) { return {Kind::value, std::move(object), {}, {}}; }
  static Answer error(std::optional<std::string> code, std::string message) {
    return {Kind::error, std::nullopt, std::move(code), std::move(message)};
  }
  static Answer refused(std::optional<std::string> message) {
    return {Kind::refused, std::nullopt, std::nullopt, std::move(message)};
  }

  bool operator==(const Answer&) const = default;
  std::string description() const;
};

// The text a first error without a message reads as.
inline constexpr char defaultErrorMessage[] = "Quillmere refused the call.";

// A POST of {"query", "variables"} (compact, keys sorted; "variables" only when given)
// to `apiUrl` without trailing "/"s followed by "/graphql", with the bearer token, the
// JSON content type, the GraphQL Accept header and, when given, `userAgent`. None when
// that text is not a URL, or when the URL is neither https nor plain http to this
// machine (the token goes nowhere else). A body the JSON writer refuses (text that is
// not UTF-8) leaves the request without a body.
std::optional<platform::URLRequest> request(std::string_view apiUrl, std::string_view accessToken,
                                            std::string_view query,
                                            const std::optional<nlohmann::json>& variables,
                                            const std::optional<std::string>& userAgent, double timeout);

// Reads an answer, in this order: GraphQL errors (a non-empty array of objects under
// "errors") whatever the status; then a status outside 2xx as refused, with the "error"
// object's message; then the object at data.`field`. Never fails.
Answer answer(std::string_view field, int status, const Data& body);

}  // namespace VabeKit::Graph
