#pragma once
// The signed-in session: the identity provider's access and refresh tokens, the
// organization the session acts in, and when the access token expires. It lives in the
// configuration folder's token file (VabePaths::token), owner-only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/foundation/Date.h"

namespace VabeKit {

struct StoredSession {
  std::string access;                // the access token, a JSON Web Token
  std::string refresh;               // the refresh token
  std::optional<std::string> orgId;  // the organization the session acts in
  double expiresAt = 0;              // when the access token expires, in ms since 1970

  // True while more than 60 seconds of the access token are left at `date`.
  bool isFreshAt(platform::Date date) const;

  // The session in `file`, or none when there is no file. Throws
  // std::filesystem::filesystem_error when the file cannot be read, and
  // JSONShapeError when it does not hold a session.
  static std::optional<StoredSession> loadFrom(const std::filesystem::path& file);

  // Writes the session to `file`: missing folders are made 0700, and the file is
  // replaced atomically by one that is 0600 from its first byte. Throws
  // std::filesystem::filesystem_error, or platform::JSONSerialization::WriteError
  // for a session that cannot be written (an expiry that is not finite); the old
  // file stays as it was then.
  void saveTo(const std::filesystem::path& file) const;

  // The user a token names (its "sub" claim), read from its middle part without any
  // check of its signature or expiry: a hint for this machine, never a proof of access.
  // None for a token that is not three base64url parts with a JSON object holding a text
  // "sub" in the middle, or that is longer than 64 KiB.
  static std::optional<std::string> subjectOf(std::string_view token);

  // {"access", "refresh", "orgId" (only when present), "expiresAt"}; reading ignores
  // other keys and takes null for a missing "orgId".
  nlohmann::json toJSON() const;
  static StoredSession fromJSON(const nlohmann::json& value);

  bool operator==(const StoredSession&) const = default;
};

}  // namespace VabeKit
