#pragma once
// The proof key of a sign-in (PKCE, S256) and its state: made fresh for each sign-in
// from OpenSSL's random bytes, and never shown or logged.
#include <string>

namespace app {

struct PKCE {
  std::string verifier;   // 32 random bytes, base64url: 43 characters
  std::string challenge;  // base64url of the verifier's SHA-256

  static PKCE make();
  // The challenge of a given verifier.
  static std::string challengeOf(const std::string& verifier);
};

// A state value for the authorize request: 16 random bytes, base64url.
std::string makeSignInState();

}  // namespace app
