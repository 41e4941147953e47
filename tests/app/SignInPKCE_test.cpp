/*
 * Checks the challenge against a published example, then that fresh verifiers have the right form
 * and differ from call to call.
 */
#include "app/SignInPKCE.h"

#include <gtest/gtest.h>

TEST(PKCE, Rfc7636AppendixB) {
  EXPECT_EQ(app::PKCE::challengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PKCE, FreshEachTime) {
  const auto first = app::PKCE::make();
  const auto second = app::PKCE::make();
  EXPECT_EQ(first.verifier.size(), 43u);  // 32 bytes: the shortest verifier allowed is 43 characters
  EXPECT_EQ(first.challenge, app::PKCE::challengeOf(first.verifier));
  EXPECT_NE(first.verifier, second.verifier);
  // The base64url alphabet without "=" padding: 256 bits at 6 per character fill 43 characters.
  EXPECT_EQ(first.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_NE(app::makeSignInState(), app::makeSignInState());
}
