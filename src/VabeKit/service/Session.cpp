/*
 * Keeps the sign-in session as JSON in an owner-only file and answers questions about its access
 * token. saveTo writes what toJSON builds, and loadFrom passes the file's text through fromJSON,
 * so the two must agree on the key names. isFreshAt looks only at the stored expiry, while
 * subjectOf reads a token passed to it and touches no session.
 */
#include "VabeKit/service/Session.h"

#include <sys/stat.h>

#include <cmath>
#include <system_error>

#include "VabeKit/Base64.h"
#include "VabeKit/JSONShape.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/posix/OwnerOnlyFiles.h"

namespace VabeKit {
namespace {

constexpr double kFreshnessMargin = 60'000;  // ms
constexpr std::size_t kLongestToken = 64 * 1024;

}  // namespace

bool StoredSession::isFreshAt(platform::Date date) const {
  // The margin leaves time to use the token before it runs out. With an expiry of 1,000,000 ms,
  // the session is fresh at 939 seconds but no longer at 940, because the comparison is strict.
  return expiresAt > platform::secondsSince1970(date) * 1000 + kFreshnessMargin;
}

// Below 9.0e15 a double still holds whole numbers exactly and the cast to a 64-bit integer cannot
// overflow. Infinity fails the size test and NaN the equality test, so neither reaches the cast.
nlohmann::json StoredSession::toJSON() const {
  nlohmann::json value = {{"access", access}, {"refresh", refresh}};
  if (orgId) value["orgId"] = *orgId;
  // A whole number of milliseconds is written as an integer, as other readers of the
  // file expect; a fraction stays.
  if (std::trunc(expiresAt) == expiresAt && std::fabs(expiresAt) < 9.0e15)
    value["expiresAt"] = static_cast<std::int64_t>(expiresAt);
  else
    value["expiresAt"] = expiresAt;
  return value;
}

StoredSession StoredSession::fromJSON(const nlohmann::json& value) {
  if (!value.is_object()) throw JSONShapeError(JSONShapeError::Kind::notAnObject, "");
  return {required<std::string>(value, "access"), required<std::string>(value, "refresh"),
          optional<std::string>(value, "orgId"), required<double>(value, "expiresAt")};
}

std::optional<StoredSession> StoredSession::loadFrom(const std::filesystem::path& file) {
  const auto bytes = platform::readFileIfPresent(file);
  // Only an absent file means no session; an empty or damaged one goes on to the parser.
  if (!bytes) return std::nullopt;
  return fromJSON(parseJSON(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
}

void StoredSession::saveTo(const std::filesystem::path& file) const {
  platform::createDirectoriesOwnerOnly(file.parent_path());
  // Encoded before any temporary file is made: a session that cannot be written
  // (an expiry that is not finite) leaves the stored one as it was.
  const std::string text = platform::JSONSerialization::data(toJSON());
  platform::writeFileAtomicallyOwnerOnly(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), file);
  if (::chmod(file.c_str(), 0600) != 0)
    throw std::filesystem::filesystem_error("cannot make the token file owner-only", file,
                                            std::error_code(errno, std::generic_category()));
}

std::optional<std::string> StoredSession::subjectOf(std::string_view token) {
  // Bounds the work of splitting and decoding before any of it starts.
  if (token.size() > kLongestToken) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= token.size()) {
    const auto dot = token.find('.', start);
    const auto piece = token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 3) return std::nullopt;

  // Turns base64url into ordinary base64: the two differing characters are swapped and the padding
  // that tokens leave out is restored. Six characters, for example, gain "==" to make eight.
  std::string claims(pieces[1]);
  for (char& c : claims) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (claims.size() % 4 != 0) claims += '=';
  const auto bytes = base64Decoded(claims);
  if (!bytes) return std::nullopt;
  const auto object = parseJSONObject(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!object) return std::nullopt;
  return lenient<std::string>(*object, "sub");
}

}  // namespace VabeKit
