#include "app/AppSettings.h"

#include <gtest/gtest.h>

#include "VabeKit/JSONShape.h"
#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

using VabeKit::DriveKeyRecord;

TEST(AppSettings, DriveSettingsRoundTripOwnerOnly) {
  testsupport::ScopedUmask loose(0);
  testsupport::TemporaryFolder folder;
  const app::AppSettings settings(folder / "qm/vabe-app.json");
  EXPECT_EQ(settings.driveOrgId(), std::nullopt);
  EXPECT_TRUE(settings.listedKeys().empty());

  folder.write("qm/vabe-app.json", R"({"other":{"kept":true}})");
  settings.setDriveOrgId("org1");
  settings.setListedKeys({{"org1", "K1", std::nullopt}, {"org2", "K2", "user_1"}});
  EXPECT_EQ(settings.driveOrgId(), "org1");
  EXPECT_EQ(settings.listedKeys(), (std::vector<DriveKeyRecord>{{"org1", "K1", std::nullopt}, {"org2", "K2", "user_1"}}));
  settings.setDriveOrgId(std::nullopt);
  EXPECT_EQ(settings.driveOrgId(), std::nullopt);
  EXPECT_EQ(testsupport::modeOf(folder / "qm/vabe-app.json"), 0600u);
  EXPECT_NE(testsupport::TemporaryFolder::read(folder / "qm/vabe-app.json").find(R"("kept": true)"), std::string::npos);
}

TEST(AppSettings, UnreadableSettingsAreNotThrownAway) {
  testsupport::TemporaryFolder folder;
  const app::AppSettings settings(folder / "vabe-app.json");
  folder.write("vabe-app.json", "{broken");
  EXPECT_THROW(settings.driveOrgId(), VabeKit::JSONShapeError);
  EXPECT_THROW(settings.setDriveOrgId("org1"), VabeKit::JSONShapeError);
  EXPECT_EQ(testsupport::TemporaryFolder::read(folder / "vabe-app.json"), "{broken");
  folder.write("vabe-app.json", R"({"driveListedKeys":[{"orgId":"o"}]})");
  EXPECT_THROW(settings.listedKeys(), VabeKit::JSONShapeError);
}
