/*
 * Builds GraphQL POST requests and sorts what comes back into three kinds of Answer: a value, a
 * GraphQL error, or a refusal by status. The two halves share no state; the caller sends the
 * request and then passes `answer` the status, the body and the name of the top-level field it
 * wants.
 */
#include "VabeKit/service/Graph.h"

#include "VabeKit/JSONShape.h"
#include "VabeKit/service/GraphRequest.h"

namespace VabeKit::Graph {

std::string Answer::description() const {
  switch (kind) {
    case Kind::value: return object ? "value " + object->dump() : "value (none)";
    case Kind::error: return "error " + code.value_or("(no code)") + ": " + message.value_or("");
    case Kind::refused: return "refused" + (message ? ": " + *message : std::string());
  }
  return {};
}

std::optional<platform::URLRequest> request(std::string_view apiUrl, std::string_view accessToken,
                                            std::string_view query,
                                            const std::optional<nlohmann::json>& variables,
                                            const std::optional<std::string>& userAgent, double timeout) {
  nlohmann::json body = nlohmann::json::object();
  body["query"] = std::string(query);
  if (variables) body["variables"] = *variables;
  // The q=0.9 ranks plain JSON below the GraphQL media type. An empty result from the builder is
  // passed on to the caller, without a User-Agent being set.
  auto built = bearerJSONPost(apiUrl, "/graphql", accessToken,
                              "application/graphql-response+json, application/json;q=0.9", body, timeout);
  if (built && userAgent) built->setValue(*userAgent, "User-Agent");
  return built;
}

Answer answer(std::string_view field, int status, const Data& body) {
  auto object = parseJSONObject(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  const nlohmann::json none;
  // Without a parsed object `top` is JSON null, so the errors check is skipped and the status is
  // looked at next.
  const nlohmann::json& top = object ? *object : none;

  if (top.is_object()) {
    const auto errors = top.find("errors");
    // Errors are checked before status and data, so a 200 carrying both data and errors counts as
    // an error. Just the first entry is reported, and an empty list does not count.
    if (errors != top.end() && isArrayOfObjects(*errors) && !errors->empty()) {
      const nlohmann::json& first = errors->front();
      const nlohmann::json* extensions = objectAt(first, "extensions");
      return Answer::error(extensions ? lenient<std::string>(*extensions, "code") : std::nullopt,
                           lenient<std::string>(first, "message").value_or(defaultErrorMessage));
    }
  }
  if (status < 200 || status > 299) {
    const nlohmann::json* error = objectAt(top, "error");
    return Answer::refused(error ? lenient<std::string>(*error, "message") : std::nullopt);
  }
  const nlohmann::json* data = objectAt(top, "data");
  const nlohmann::json* value = data ? objectAt(*data, std::string(field)) : nullptr;
  // A success status without the wanted object is still a value, only an empty one. Past this line
  // `object` is known to be set, since `value` was found inside it.
  if (!value) return Answer::value(std::nullopt);
  // The parsed answer is ours: its field is handed over, not copied.
  return Answer::value(std::move((*object)["data"][std::string(field)]));
}

}  // namespace VabeKit::Graph
