/*
 * Converts pending key records to and from JSON, words the setup's errors, and adapts the host's
 * `perform` to the transport interface of the object store client. A request passes through send()
 * to the host, and the host's answer comes back as a DriveHTTPResponse with its status untouched,
 * so judging the status is left to the caller. Operations on files throw instead of reaching the
 * host.
 */
#include "VabeKit/finder/DriveFinderPlatform.h"

#include "VabeKit/JSONShape.h"
#include "VabeKit/client/DriveS3Error.h"

namespace VabeKit {

nlohmann::json DriveKeyRecord::toJSON() const {
  nlohmann::json value = {{"orgId", orgId}, {"accessKeyId", accessKeyId}};
  if (actsAs) value["actsAs"] = *actsAs;
  return value;
}

// The object check comes first because the field readers expect an object; a missing required
// field is left to `required` to report.
DriveKeyRecord DriveKeyRecord::fromJSON(const nlohmann::json& value) {
  if (!value.is_object()) throw JSONShapeError(JSONShapeError::Kind::notAnObject, "");
  return {required<std::string>(value, "orgId"), required<std::string>(value, "accessKeyId"),
          optional<std::string>(value, "actsAs")};
}

DriveFinderError DriveFinderError::noContainer() {
  return DriveFinderError(Kind::noContainer, "This build of Vabe has no app group for Drive in Finder.");
}
DriveFinderError DriveFinderError::noOrganization() {
  return DriveFinderError(Kind::noOrganization, "Your Quillmere session has no organization; sign in again.");
}
DriveFinderError DriveFinderError::keyLost() {
  return DriveFinderError(Kind::keyLost, "Drive in Finder lost its key. Reset it in Vabe's Settings.");
}

DriveHTTPResponse DriveFinderTransport::send(const platform::URLRequest& request, const DriveHTTPBody& body,
                                             std::stop_token token) {
  if (body.kind == DriveHTTPBody::Kind::file) throw DriveS3Error::notImplemented("the app uploads no file");
  const ServiceAnswer answer = [&] {
    if (body.kind == DriveHTTPBody::Kind::none) return platform_.perform(request, token);
    // The request is const and may be reused by the caller, so the body goes into a copy; without
    // a body no copy is made.
    platform::URLRequest withBody = request;
    withBody.httpBody = body.bytes;
    return platform_.perform(withBody, token);
  }();
  DriveHTTPResponse::Headers headers;
  // The key is written in lower case; an answer without a content type gives no headers at all.
  if (answer.contentType) headers["content-type"] = *answer.contentType;
  return DriveHTTPResponse(answer.status, headers, answer.body);
}

DriveHTTPResponse DriveFinderTransport::download(const platform::URLRequest&, const std::filesystem::path&,
                                                 std::stop_token) {
  throw DriveS3Error::notImplemented("the app downloads no file");
}

}  // namespace VabeKit
