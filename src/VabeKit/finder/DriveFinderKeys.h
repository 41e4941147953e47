#pragma once
// The service calls of Drive in Finder setup besides the object store: minting a Drive
// key (an S3 key for the organization's Drive), revoking one, and asking which bucket is
// the signed-in user's own. Pure halves: request builders and answer readers.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "VabeKit/Data.h"
#include "VabeKit/Error.h"
#include "VabeKit/client/DriveS3Credentials.h"
#include "platform/net/URLRequest.h"

namespace VabeKit {

namespace DriveKeyRequests {

// The tool "drive__s3_credentials_create" with {"label"}, timeout 30 seconds.
std::optional<platform::URLRequest> create(std::string_view apiUrl, std::string_view accessToken, std::string_view label);
// The tool "drive__s3_credentials_revoke" with {"access_key_id"}, timeout 30 seconds.
std::optional<platform::URLRequest> revoke(std::string_view apiUrl, std::string_view accessToken,
                                           std::string_view accessKeyId);

}  // namespace DriveKeyRequests

namespace DriveKeyAnswer {

// Why a Drive key call did not give what was asked.
class Failure : public Error {
 public:
  enum class Kind {
    refused,         // `text`: the service's refusal
    signInRequired,  // "Sign in to Quillmere first."
    unreadable,      // "Quillmere's answer could not be read."
  };

  static Failure refused(std::string text);
  static Failure signInRequired();
  static Failure unreadable();

  Kind kind() const noexcept { return kind_; }
  bool operator==(const Failure& other) const { return kind_ == other.kind_ && description() == other.description(); }

 private:
  Failure(Kind kind, std::string text);
  Kind kind_;
};

// A freshly minted key.
struct Minted {
  DriveS3Credentials credentials;
  std::string endpoint;               // the Drive's S3 endpoint, as the service wrote it; always a URL
  std::optional<std::string> actsAs;  // the user the key acts for, when the service names one

  bool operator==(const Minted&) const = default;
};

// The tool's result object: 401 is signInRequired; then the JSON-RPC message (plain
// or event stream): its "error" object is a refusal; its "result" gives the structured
// content, else the JSON object its first content text holds. An "isError" result is a
// refusal with that text.
std::variant<nlohmann::json, Failure> result(int status, const std::optional<std::string>& contentType, const Data& body);

// A minted key: "access_key_id" and "secret_access_key" non-empty texts, "endpoint" a
// URL, and "acts_as" when it is a text that is not empty (an empty one names nobody).
std::variant<Minted, Failure> minted(int status, const std::optional<std::string>& contentType, const Data& body);

// None when the key was revoked; with `notFoundIsRevoked`, a refusal that holds "no S3
// credential of yours" counts as revoked too.
std::optional<Failure> revoked(int status, const std::optional<std::string>& contentType, const Data& body,
                               bool notFoundIsRevoked);

}  // namespace DriveKeyAnswer

namespace DriveOwnBucket {

inline constexpr char kDocument[] = "query DriveS3Endpoint { driveS3Endpoint { bucket } }";

// The GraphQL query, timeout 30 seconds.
std::optional<platform::URLRequest> request(std::string_view apiUrl, std::string_view accessToken);

// The user's own bucket, or none when the user has none.
std::variant<std::optional<std::string>, DriveKeyAnswer::Failure> read(int status, const Data& body);

}  // namespace DriveOwnBucket

}  // namespace VabeKit
