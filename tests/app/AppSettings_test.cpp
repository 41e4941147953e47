/*
 * Writes, reads and breaks a settings file in a temporary folder to check what the settings class
 * keeps, refuses and sets aside. The settings object holds a path, and the tests change the file
 * beneath it between calls, so each call must go by the file as it is then. Unreadable content
 * blocks reading and writing until it is set aside, after which the settings start empty.
 */
#include "app/AppSettings.h"

#include <gtest/gtest.h>

#include "app/AppFiles.h"
#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

using VabeKit::DriveKeyRecord;

TEST(AppSettings, DriveSettingsRoundTripOwnerOnly) {
  // With umask 0 nothing is masked from the mode of a new file, so the 0600 checked below cannot
  // be owed to the umask.
  testsupport::ScopedUmask loose(0);
  testsupport::TemporaryFolder folder;
  const app::AppSettings settings(folder / "qm/vabe-app.json");
  EXPECT_EQ(settings.driveOrgId(), std::nullopt);
  EXPECT_TRUE(settings.listedKeys().empty());

  // A key the app does not know, which must outlive the writes that follow.
  folder.write("qm/vabe-app.json", R"({"other":{"kept":true}})");
  settings.setDriveOrgId("org1");
  // One record without a user and one with, so that both forms must survive the round trip.
  settings.setListedKeys({{"org1", "K1", std::nullopt}, {"org2", "K2", "user_1"}});
  EXPECT_EQ(settings.driveOrgId(), "org1");
  EXPECT_EQ(settings.listedKeys(), (std::vector<DriveKeyRecord>{{"org1", "K1", std::nullopt}, {"org2", "K2", "user_1"}}));
  settings.setDriveOrgId(std::nullopt);
  EXPECT_EQ(settings.driveOrgId(), std::nullopt);
  EXPECT_EQ(testsupport::modeOf(folder / "qm/vabe-app.json"), 0600u);
  // The key was written without a space after the colon. Finding it with one shows that the file
  // was written anew and the key carried over.
  EXPECT_NE(testsupport::TemporaryFolder::read(folder / "qm/vabe-app.json").find(R"("kept": true)"), std::string::npos);
}

TEST(AppSettings, UnreadableSettingsAreNamedKeptAndSetAside) {
  testsupport::TemporaryFolder folder;
  const app::AppSettings settings(folder / "vabe-app.json");
  EXPECT_EQ(settings.setAsideIfUnreadable(), std::nullopt);  // no file: nothing to mend
  // Broken JSON, a wrong root type, an incomplete key record and a wrong value type. The third has
  // no driveOrgId, yet reading that setting must fail too.
  for (const char* text : {"{broken", "[]", R"({"driveListedKeys":[{"orgId":"o"}]})", R"({"driveOrgId":7})"}) {
    SCOPED_TRACE(text);
    folder.write("vabe-app.json", text);
    // Any setting the app knows that cannot be read fails every reading and writing.
    EXPECT_THROW(settings.driveOrgId(), app::AppFileError);
    EXPECT_THROW(settings.listedKeys(), app::AppFileError);
    EXPECT_THROW(settings.setDriveOrgId("org1"), app::AppFileError);
    EXPECT_EQ(testsupport::TemporaryFolder::read(folder / "vabe-app.json"), text);
  }
  // Uses the file the loop's last row left behind, {"driveOrgId":7}; reordering the rows changes
  // the expected message.
  try {
    settings.driveOrgId();
    FAIL() << "read a broken file";
  } catch (const app::AppFileError& error) {
    EXPECT_EQ(std::string(error.what()), "Vabe's settings file " + (folder / "vabe-app.json").string() +
                                             " cannot be read: the value of \"driveOrgId\" is not a text. Reset Drive in "
                                             "Finder (vabe-app drive reset): it sets the file aside and starts afresh.");
  }
  // Set aside beside itself, never over an earlier one.
  const std::string file = (folder / "vabe-app.json").string();
  EXPECT_EQ(settings.setAsideIfUnreadable(),
            "Vabe's settings file " + file + " could not be read (the value of \"driveOrgId\" is not a text); it is set aside as " +
                file + ".unreadable. Any Drive keys it still had to revoke are listed in it: revoke those on the dashboard's "
                "Drive page.");
  folder.write("vabe-app.json", "{broken again");
  // The first name is taken, so this file gets "-2". value_or turns a missing message into a
  // failed check.
  EXPECT_NE(settings.setAsideIfUnreadable().value_or("").find(file + ".unreadable-2."), std::string::npos);
  EXPECT_EQ(testsupport::TemporaryFolder::read(folder / "vabe-app.json.unreadable"), R"({"driveOrgId":7})");
  EXPECT_EQ(settings.driveOrgId(), std::nullopt);
  settings.setDriveOrgId("org1");
  // A readable file is left where it is, and its value stays.
  EXPECT_EQ(settings.setAsideIfUnreadable(), std::nullopt);
  EXPECT_EQ(settings.driveOrgId(), "org1");
}
