/*
 * Makes the random values of one sign-in: both come from randomBase64url(), and make() derives the
 * challenge from the verifier it has just drawn.
 */
#include "app/SignInPKCE.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "VabeKit/Base64.h"
#include "VabeKit/model/DriveDigest.h"

namespace app {
namespace {

std::string randomBase64url(std::size_t count) {
  VabeKit::Data bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes for the sign-in");
  return VabeKit::base64url(bytes);
}

}  // namespace

PKCE PKCE::make() {
  PKCE pkce;
  pkce.verifier = randomBase64url(32);
  pkce.challenge = challengeOf(pkce.verifier);
  return pkce;
}

std::string PKCE::challengeOf(const std::string& verifier) {
  // S256 hashes the verifier's base64url text, not the 32 bytes behind it.
  const auto digest = VabeKit::DriveSHA256::hash(verifier);
  return VabeKit::base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string makeSignInState() { return randomBase64url(16); }

}  // namespace app
