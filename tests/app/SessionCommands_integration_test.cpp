// vabe-app's session commands against the fake service, the browser played by a client
// that follows the sign-in's redirects.
#include <gtest/gtest.h>


#include "VabeKit/service/Session.h"
#include "support/AppCommandRun.h"
#include "support/FakeServiceApp.h"
#include "support/FakeService.h"
#include "support/TemporaryFolder.h"

namespace {

// Each test runs whole command lines and compares their text, exit status and the files left
// behind. The fixture's app keeps its configuration in the temporary folder, so one command's
// session reaches the next through token.json there. Tests also read and rewrite that file between
// commands, to stage a session that the app did not make itself.
class SessionCommands : public ::testing::Test {
 protected:
  testsupport::FakeServiceApp::Called run(const std::vector<std::string>& arguments) { return app.run(arguments); }

  // The app is built from the service and the folder, so both must be declared before it.
  testsupport::FakeService service;
  testsupport::TemporaryFolder folder;
  testsupport::FakeServiceApp app{service, folder.path()};
};

}  // namespace

TEST_F(SessionCommands, SignInShowSignOut) {
  EXPECT_EQ(run({"session"}).out, "Not signed in.\n");

  const testsupport::FakeServiceApp::Called signedIn = run({"sign", "in"});
  EXPECT_EQ(signedIn.status, 0) << signedIn.err;
  EXPECT_NE(signedIn.out.find("Open this page in your browser to sign in:\n  " + service.origin() + "/user_management/authorize?"),
            std::string::npos);
  EXPECT_NE(signedIn.out.find("Signed in as ada@example.com to organization org_01ADA.\n"), std::string::npos);

  const auto session = VabeKit::StoredSession::loadFrom(folder / "token.json");
  ASSERT_TRUE(session);
  const testsupport::FakeServiceApp::Called shown = run({"session"});
  EXPECT_EQ(shown.status, 0);
  // The name sign-in learned, also where the token holds only the user's id.
  EXPECT_NE(shown.out.find("Signed in as ada@example.com to organization org_01ADA."), std::string::npos) << shown.out;
  // Both tokens are searched for in what sign-in and session print, since output often ends up in
  // logs and terminals.
  for (const auto& text : {signedIn.out, signedIn.err, shown.out}) {
    EXPECT_EQ(text.find(session->access), std::string::npos);
    EXPECT_EQ(text.find(session->refresh), std::string::npos);
  }

  // Another user's token (one signed in elsewhere) is named by its own id.
  VabeKit::StoredSession other = *session;
  other.access = service.issueAccessToken("user_02BOB", "org_01ADA");
  other.saveTo(folder / "token.json");
  EXPECT_NE(run({"session"}).out.find("Signed in as user_02BOB to organization"), std::string::npos);
  // Puts the first session back, so that signing out starts from the state sign-in left.
  session->saveTo(folder / "token.json");

  EXPECT_EQ(run({"sign", "out"}).out, "Signed out: " + (folder / "token.json").string() + " is removed.\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "token.json"));
  // Signing out forgets the name too.
  EXPECT_EQ(testsupport::TemporaryFolder::read(folder / "vabe-app.json").find("ada@example.com"), std::string::npos);
  EXPECT_EQ(run({"sign", "out"}).out, "Not signed in.\n");
}

TEST_F(SessionCommands, ARefusedSignInIsAPlainError) {
  service.refuseNextSignIn("access_denied");
  const testsupport::FakeServiceApp::Called called = run({"sign", "in"});
  EXPECT_EQ(called.status, 1);
  EXPECT_EQ(called.err, "vabe-app: sign in: Sign-in did not go through: access_denied.\n");
  // A surplus word is a usage error, status 2, distinct from the 1 of a sign-in that failed.
  EXPECT_EQ(run({"sign", "in", "extra"}).status, 2);
}

TEST_F(SessionCommands, SigningOutWithoutAConfigurationFolderMakesNone) {
  const auto none = folder / "none";
  // Bypasses the fixture's app, whose configuration folder already exists; this path is only
  // named, never created by the test.
  const auto called = testsupport::runAppCommandLine({"--config-dir", none.string(), "sign", "out"});
  EXPECT_EQ(called.status, 0) << called.err;
  EXPECT_EQ(called.out, "Not signed in.\n");
  EXPECT_FALSE(std::filesystem::exists(none));
}
