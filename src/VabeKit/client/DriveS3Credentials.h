#pragma once
#include <iosfwd>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace VabeKit {

// An S3 access key: the id is sent with every signed request, the secret only
// ever derives signing keys. Nothing may print or log the secret.
struct DriveS3Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;

  bool operator==(const DriveS3Credentials&) const = default;
};

// The JSON form, as stored in credential.json and in the keychain: one object with
// the keys "accessKeyId" and "secretAccessKey". Reading needs both as strings
// (JSONShapeError otherwise) and ignores any other key.
void to_json(nlohmann::json& json, const DriveS3Credentials& credentials);
void from_json(const nlohmann::json& json, DriveS3Credentials& credentials);

// Prints the key id only; the secret shows as "<redacted>".
std::ostream& operator<<(std::ostream& out, const DriveS3Credentials& credentials);

}  // namespace VabeKit
