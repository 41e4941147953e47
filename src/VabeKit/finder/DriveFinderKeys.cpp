/*
 * Builds the requests that mint a Drive key, revoke one and ask for the user's own bucket, and
 * turns the answers into values or a Failure. Nothing here sends: the caller performs the built
 * request, then hands the status and body to the matching reader. Both key readers go through
 * result(), which unwraps the JSON-RPC envelope and picks the failure kind, so minted() and
 * revoked() judge only what is left. The bucket query goes through Graph instead but reports with
 * the same Failure type.
 */
#include "VabeKit/finder/DriveFinderKeys.h"

#include "VabeKit/JSONShape.h"
#include "VabeKit/service/Graph.h"
#include "VabeKit/service/GraphMcpCall.h"
#include "platform/net/URLRules.h"

namespace VabeKit {

namespace {

constexpr double kTimeout = 30;
constexpr char kRefusedCall[] = "Quillmere refused the call.";

// The view borrows the storage of `bytes`, so it must not outlive them.
std::string_view textOf(const Data& bytes) { return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

}  // namespace

namespace DriveKeyRequests {

std::optional<platform::URLRequest> create(std::string_view apiUrl, std::string_view accessToken, std::string_view label) {
  return McpCall::request(apiUrl, accessToken, "drive__s3_credentials_create", {{"label", std::string(label)}}, kTimeout);
}

std::optional<platform::URLRequest> revoke(std::string_view apiUrl, std::string_view accessToken,
                                           std::string_view accessKeyId) {
  return McpCall::request(apiUrl, accessToken, "drive__s3_credentials_revoke",
                          {{"access_key_id", std::string(accessKeyId)}}, kTimeout);
}

}  // namespace DriveKeyRequests

namespace DriveKeyAnswer {

Failure::Failure(Kind kind, std::string text) : Error(std::move(text)), kind_(kind) {}
Failure Failure::refused(std::string text) { return Failure(Kind::refused, std::move(text)); }
Failure Failure::signInRequired() { return Failure(Kind::signInRequired, "Sign in to Quillmere first."); }
Failure Failure::unreadable() { return Failure(Kind::unreadable, "Quillmere's answer could not be read."); }

// The checks run from the outside in and the first that fails decides the kind. Only 401 is judged
// by status: an answer with status 500 whose body holds a JSON-RPC "error" object still gives that
// error's message as a refusal.
std::variant<nlohmann::json, Failure> result(int status, const std::optional<std::string>& contentType, const Data& body) {
  if (status == 401) return Failure::signInRequired();
  const auto message = McpCall::message(contentType, body);
  if (!message) return Failure::unreadable();
  const auto object = parseJSONObject(textOf(*message));
  if (!object) return Failure::unreadable();
  if (const nlohmann::json* error = objectAt(*object, "error"))
    return Failure::refused(lenient<std::string>(*error, "message").value_or(kRefusedCall));
  const nlohmann::json* result = objectAt(*object, "result");
  if (!result) return Failure::unreadable();

  // Read before "isError" is looked at because the text has two uses: the reason of a refusal, or
  // the payload when there is no structured content.
  std::string text;
  const auto content = result->find("content");
  if (content != result->end() && isArrayOfObjects(*content) && !content->empty())
    text = lenient<std::string>(content->front(), "text").value_or("");
  // Must come before the payload is returned, or an error result that also carries structured
  // content would pass as a success. A missing "isError" compares unequal to true and so means no
  // error.
  if (lenient<bool>(*result, "isError") == true) return Failure::refused(text.empty() ? kRefusedCall : text);
  if (const nlohmann::json* structured = objectAt(*result, "structuredContent")) return *structured;
  if (auto parsed = parseJSONObject(text)) return std::move(*parsed);
  return Failure::unreadable();
}

std::variant<Minted, Failure> minted(int status, const std::optional<std::string>& contentType, const Data& body) {
  auto read = result(status, contentType, body);
  if (auto* failure = std::get_if<Failure>(&read)) return std::move(*failure);
  const nlohmann::json& object = std::get<nlohmann::json>(read);
  const auto keyId = nonEmptyText(object, "access_key_id");
  const auto secret = nonEmptyText(object, "secret_access_key");
  const auto endpoint = lenient<std::string>(object, "endpoint");
  // Upholds the promise of Minted that its endpoint is a URL; one bad field rejects the whole
  // answer, so no half-filled key gets out.
  if (!keyId || !secret || !endpoint || !platform::acceptedURL(*endpoint)) return Failure::unreadable();
  // An empty "acts_as" names nobody: kept as a name, it would never match a user, so the
  // key would be minted anew at every turn-on and could never be revoked.
  return Minted{{*keyId, *secret}, *endpoint, nonEmptyText(object, "acts_as")};
}

// The sense is inverted: a value is a failure and nullopt is success. The payload itself is
// ignored, but it must still be a JSON object, since result() reports anything else as unreadable.
std::optional<Failure> revoked(int status, const std::optional<std::string>& contentType, const Data& body,
                               bool notFoundIsRevoked) {
  auto read = result(status, contentType, body);
  auto* failure = std::get_if<Failure>(&read);
  if (!failure) return std::nullopt;
  // The kind is tested first so that only a refusal by the service can count as "already gone"; a
  // sign-in or unreadable failure says nothing about the key.
  if (notFoundIsRevoked && failure->kind() == Failure::Kind::refused &&
      failure->description().find("no S3 credential of yours") != std::string::npos)
    return std::nullopt;
  return std::move(*failure);
}

}  // namespace DriveKeyAnswer

namespace DriveOwnBucket {

std::optional<platform::URLRequest> request(std::string_view apiUrl, std::string_view accessToken) {
  return Graph::request(apiUrl, accessToken, kDocument, std::nullopt, std::nullopt, kTimeout);
}

// An empty optional is a successful answer meaning "no bucket", distinct from a Failure.
std::variant<std::optional<std::string>, DriveKeyAnswer::Failure> read(int status, const Data& body) {
  using DriveKeyAnswer::Failure;
  if (status == 401) return Failure::signInRequired();
  const auto answer = Graph::answer("driveS3Endpoint", status, body);
  switch (answer.kind) {
    case Graph::Answer::Kind::error: return Failure::refused(answer.message.value_or(""));
    case Graph::Answer::Kind::refused: return Failure::unreadable();
    case Graph::Answer::Kind::value: break;
  }
  if (!answer.object) return Failure::unreadable();
  const auto bucket = answer.object->find("bucket");
  if (bucket == answer.object->end() || bucket->is_null()) return std::optional<std::string>();
  if (bucket->is_string() && !bucket->get<std::string>().empty()) return std::optional<std::string>(bucket->get<std::string>());
  // An empty or non-string bucket is reported rather than taken for "none", which only a missing
  // or null field means.
  return Failure::unreadable();
}

}  // namespace DriveOwnBucket

}  // namespace VabeKit
