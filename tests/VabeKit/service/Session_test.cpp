/*
 * Checks how a StoredSession judges its own expiry, travels through the token file and finds the
 * user in an access token. Expiry is a double in milliseconds, while platform dates are made from
 * seconds, so the tests convert between the two. Saving and loading are tried on real files in a
 * temporary folder, including the file modes and what remains after a failed save. A missing file
 * means no session, but a file that is there and cannot be decoded is an error.
 */
#include "VabeKit/service/Session.h"

#include <gtest/gtest.h>

#include <limits>

#include "VabeKit/Base64.h"
#include "VabeKit/JSONShape.h"
#include "platform/foundation/JSONSerialization.h"
#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

using VabeKit::StoredSession;
using testsupport::TemporaryFolder;

namespace {

// Builds a token of three pieces whose last one is plain text, not a real signature. The cases
// below still expect a subject from it, so the reading must not depend on the signature.
std::string tokenWithClaims(const std::string& claims) {
  return VabeKit::base64url(std::string_view(R"({"alg":"none"})")) + "." + VabeKit::base64url(std::string_view(claims)) + ".sig";
}

}  // namespace

TEST(StoredSession, FreshWhileMoreThanAMinuteIsLeft) {
  // The half second shows that fractions of the clock count. Cut to whole seconds, the clock would
  // leave 60,500 ms in the first check, and that session would wrongly be fresh.
  const auto now = platform::dateFromSeconds(1'700'000'000.5);
  const double nowMs = 1'700'000'000'500.0;
  // Exactly 60,000 ms left is already too little; one millisecond more is enough.
  EXPECT_FALSE((StoredSession{"a", "r", std::nullopt, nowMs + 60'000}).isFreshAt(now));
  EXPECT_TRUE((StoredSession{"a", "r", std::nullopt, nowMs + 60'001}).isFreshAt(now));
  EXPECT_FALSE((StoredSession{"a", "r", std::nullopt, nowMs - 1}).isFreshAt(now));
}

TEST(StoredSession, TokenFileRoundTripsOwnerOnly) {
  // With a umask of 0 the system takes no permission bits away, so the strict modes checked below
  // must come from saveTo itself.
  testsupport::ScopedUmask loose(0);
  TemporaryFolder folder;
  const auto file = folder / "new/qm/token.json";
  const StoredSession withoutOrg{"access.jwt.x", "refresh-1", std::nullopt, 1'700'000'060'000.0};
  withoutOrg.saveTo(file);
  EXPECT_EQ(testsupport::modeOf(folder / "new"), 0700u);
  EXPECT_EQ(testsupport::modeOf(folder / "new/qm"), 0700u);
  EXPECT_EQ(testsupport::modeOf(file), 0600u);
  // Keys come out sorted, an absent organization is left out instead of written as null, and a
  // whole number has no decimal point.
  EXPECT_EQ(TemporaryFolder::read(file), R"({"access":"access.jwt.x","expiresAt":1700000060000,"refresh":"refresh-1"})");
  EXPECT_EQ(StoredSession::loadFrom(file), withoutOrg);

  const StoredSession withOrg{"a", "r", "org_1", 1.5};
  // Saves over the existing file, which must replace the content and keep the mode at 0600.
  withOrg.saveTo(file);
  EXPECT_EQ(StoredSession::loadFrom(file), withOrg);
  EXPECT_EQ(testsupport::modeOf(file), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);  // no temporary left
}

TEST(StoredSession, Reading) {
  TemporaryFolder folder;
  // Absence of the file, or of its folder, is the normal state before a first sign-in and gives
  // nullopt instead of an exception.
  EXPECT_EQ(StoredSession::loadFrom(folder / "missing/token.json"), std::nullopt);
  struct Case {
    const char* text;
    std::optional<StoredSession> session;  // none: a decoding error
  };
  // Key order, unknown keys and a null orgId are tolerated, and 1e3 is read as 1000. A missing
  // expiresAt or a value of the wrong type is not, even for the optional orgId.
  const Case cases[] = {
      {R"({"refresh":"r","access":"a","expiresAt":5,"other":1})", StoredSession{"a", "r", std::nullopt, 5}},
      {R"({"access":"a","refresh":"r","orgId":null,"expiresAt":5.25})", StoredSession{"a", "r", std::nullopt, 5.25}},
      {R"({"access":"a","refresh":"r","orgId":"o","expiresAt":1e3})", StoredSession{"a", "r", "o", 1000}},
      {"{}", std::nullopt},
      {R"({"access":"a","refresh":"r"})", std::nullopt},
      {R"({"access":"a","refresh":"r","expiresAt":"5"})", std::nullopt},
      {R"({"access":"a","refresh":"r","orgId":7,"expiresAt":5})", std::nullopt},
      {"[]", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto file = folder.write("token.json", c.text);
    if (c.session) {
      EXPECT_EQ(StoredSession::loadFrom(file), c.session);
    } else {
      EXPECT_THROW(StoredSession::loadFrom(file), VabeKit::JSONShapeError);
    }
  }
  // A folder in the file's place cannot be read.
  std::filesystem::create_directories(folder / "dir/token.json");
  EXPECT_THROW(StoredSession::loadFrom(folder / "dir/token.json"), std::filesystem::filesystem_error);
}

TEST(StoredSession, Subject) {
  // RFC 7519, section 3.1: claims iss, exp and one more, but no "sub".
  const std::string rfcExample =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
      "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  struct Case {
    const char* name;
    std::string token;
    std::optional<std::string> subject;
  };
  // Empty pieces are dropped before counting, so a leading dot does no harm, while "a..b.c"
  // becomes three pieces whose middle one is not JSON. In "ü?>~" the bytes BC 3F 3E encode to
  // "vD8-", whose last character is + in plain base64. The too-long token would otherwise be
  // valid: its 70,000 filler characters make the claims piece over 93,000 characters, so length
  // alone refuses it.
  const Case cases[] = {
      {"RFC 7519 example", rfcExample, std::nullopt},
      {"with sub", tokenWithClaims(R"({"sub":"user_01","exp":1})"), "user_01"},
      {"base64url characters", tokenWithClaims(R"({"sub":"ü?>~"})"), "ü?>~"},
      {"leading dot", "." + tokenWithClaims(R"({"sub":"u"})"), "u"},
      {"empty pieces dropped", "a..b.c", std::nullopt},
      {"two pieces", "a.b", std::nullopt},
      {"four pieces", tokenWithClaims(R"({"sub":"u"})") + ".d", std::nullopt},
      {"numeric sub", tokenWithClaims(R"({"sub":42})"), std::nullopt},
      {"claims not an object", tokenWithClaims(R"(["sub"])"), std::nullopt},
      {"claims not base64", "a.b*c.d", std::nullopt},
      {"claims not JSON", "a." + VabeKit::base64url(std::string_view("sub")) + ".c", std::nullopt},
      {"padded claims stay readable", "a." + VabeKit::base64Encoded(std::string_view(R"({"sub":"pad"})")) + ".c", "pad"},
      {"too long", tokenWithClaims(R"({"sub":"u","x":")" + std::string(70'000, 'x') + "\"}"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StoredSession::subjectOf(c.token), c.subject);
  }
}

TEST(StoredSession, ASessionThatCannotBeWrittenLeavesTheStoredOneAsItWas) {
  TemporaryFolder folder;
  const auto file = folder / "qm/token.json";
  const StoredSession good{"access", "refresh", "org_1", 1'700'000'000'000.0};
  good.saveTo(file);
  const std::string before = TemporaryFolder::read(file);

  // JSON has no way to write infinity or NaN, so these values make the encoding fail.
  for (const double expiresAt : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(expiresAt);
    StoredSession unwritable = good;
    // The changed access token makes a partial or early write visible, since the file would then
    // differ from before.
    unwritable.access = "newer";
    unwritable.expiresAt = expiresAt;
    EXPECT_THROW(unwritable.saveTo(file), platform::JSONSerialization::WriteError);
    // Encoding has to finish before the file is touched; otherwise a failed save would lose the
    // session that still works.
    EXPECT_EQ(TemporaryFolder::read(file), before);
    EXPECT_EQ(StoredSession::loadFrom(file), good);
    // No temporary file was made.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "qm"), std::filesystem::directory_iterator()), 1);
  }
}

TEST(StoredSession, SavesToABareFileNameInTheCurrentFolder) {
  TemporaryFolder folder;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  // A bare name has an empty parent path, so saving must cope with having no folder to create.
  const StoredSession session{"access", "refresh", std::nullopt, 1'700'000'000'000.0};
  // The current folder belongs to the whole process, so it is put back on failure too; later tests
  // would otherwise run in the temporary folder.
  try {
    session.saveTo("token.json");
  } catch (...) {
    std::filesystem::current_path(previous);
    throw;
  }
  std::filesystem::current_path(previous);
  EXPECT_EQ(StoredSession::loadFrom(folder / "token.json"), session);
  EXPECT_EQ(testsupport::modeOf(folder / "token.json"), 0600u);
}
