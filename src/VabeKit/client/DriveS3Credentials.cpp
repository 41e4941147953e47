/*
 * Turns an access key into JSON and back under the same two names, and prints it with its secret
 * masked.
 */
#include "VabeKit/client/DriveS3Credentials.h"

#include <ostream>

#include "VabeKit/JSONShape.h"

namespace VabeKit {

void to_json(nlohmann::json& json, const DriveS3Credentials& credentials) {
  json = nlohmann::json{{"accessKeyId", credentials.accessKeyId},
                        {"secretAccessKey", credentials.secretAccessKey}};
}

void from_json(const nlohmann::json& json, DriveS3Credentials& credentials) {
  credentials.accessKeyId = requiredString(json, "accessKeyId");
  // When this read throws, accessKeyId already holds the new value, so a caller must drop the
  // half-filled object.
  credentials.secretAccessKey = requiredString(json, "secretAccessKey");
}

std::ostream& operator<<(std::ostream& out, const DriveS3Credentials& credentials) {
  return out << "DriveS3Credentials{accessKeyId: \"" << credentials.accessKeyId
             << "\", secretAccessKey: <redacted>}";
}

}  // namespace VabeKit
