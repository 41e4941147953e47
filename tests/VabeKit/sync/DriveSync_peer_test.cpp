// The engine against s3rver, a real S3 server that ignores write conditions
// and knows neither the service move nor the change feed.
#include <gtest/gtest.h>

#include <algorithm>

#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/URLSessionDriveTransport.h"
#include "VabeKit/sync/DriveSync.h"
#include "support/S3rverProcess.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using testsupport::S3rverProcess;
using testsupport::TemporaryFolder;

namespace {

using Change = DriveSync::Change;

class EngineOverS3rver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (S3rverProcess::installed()) server_ = new S3rverProcess();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!server_) GTEST_SKIP() << "s3rver is not installed at " << S3rverProcess::script() << " (tools/setup.d/s3rver.sh)";
    client_.emplace(DriveS3Config(*platform::URL::make(server_->endpoint()), S3rverProcess::credentials(), "docs",
                                  "auto"),
                    std::make_shared<URLSessionDriveTransport>(), std::make_shared<DriveChangesJSON>(), 5 << 20);
    state = DriveSyncState::make(folder / "state.sqlite");
    engine = DriveSync::make(*client_, state, folder / "scratch", 1000, platform::now);
  }

  // Writes an object as another client would, without any condition.
  std::string putElsewhere(const std::string& key, const std::string& contents) {
    return client_->put(key, folder.write("elsewhere", contents), "text/plain", DriveWriteCondition::none(), {}, {});
  }
  std::string contentAt(const std::string& key) {
    const auto file = folder / "read-back";
    client_->get(key, file, {});
    return TemporaryFolder::read(file);
  }
  std::vector<std::string> keysUnder(const std::string& prefix) {
    std::vector<std::string> keys;
    for (const auto& object : client_->listAll(prefix, {})) keys.push_back(object.path);
    return keys;
  }

  TemporaryFolder folder;
  std::optional<DriveS3Client> client_;
  std::shared_ptr<DriveSyncState> state;
  std::shared_ptr<DriveSync> engine;
  static inline S3rverProcess* server_ = nullptr;
};

TEST_F(EngineOverS3rver, ARemoteEditIsNeverOverwritten) {
  const std::string base = putElsewhere("edit/a.txt", "original");
  engine->prime({});
  putElsewhere("edit/a.txt", "theirs");

  auto modified = engine->modify(state->itemWithPath("edit/a.txt")->id, base,
                                 Change{.contents = folder.write("mine", "mine")}, {}, {});
  EXPECT_TRUE(modified.fetchContent);
  EXPECT_EQ(contentAt("edit/a.txt"), "theirs");
  const auto keys = keysUnder("edit/");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].starts_with("edit/a (conflicted copy ")) << keys[0];
  EXPECT_EQ(contentAt(keys[0]), "mine");
  EXPECT_EQ(engine->capabilities().conditionalWrites(), false);
  EXPECT_TRUE(keysUnder("tmp/").empty()) << "the probe it wrote is gone again";

  // A file made elsewhere under a name this Mac does not know yet is not written over.
  putElsewhere("edit/b.txt", "made elsewhere");
  try {
    engine->create({.parentId = state->itemWithPath("edit/")->id, .name = "b.txt"}, folder.write("b", "mine"), {},
                   {});
    ADD_FAILURE() << "created over another file";
  } catch (const DriveSyncError& error) {
    EXPECT_EQ(error.kind(), DriveSyncError::Kind::collision);
  }
  EXPECT_EQ(contentAt("edit/b.txt"), "made elsewhere");
}

TEST_F(EngineOverS3rver, ARenameIsNoCollisionWhereNothingIsInTheWay) {
  // s3rver answers the service move with a failed precondition; with nothing at
  // the target that means it offers no move. It also deletes regardless of
  // If-Match, so no move by copying is safe either.
  putElsewhere("move/a.txt", "a");
  engine->prime({});
  const std::string id = state->itemWithPath("move/a.txt")->id;
  try {
    engine->modify(id, std::nullopt, Change{.name = "b.txt"}, {}, {});
    ADD_FAILURE() << "renamed";
  } catch (const DriveSyncError& error) {
    EXPECT_EQ(error, DriveSyncError::cannotRename());
  }
  EXPECT_EQ(engine->capabilities().moves(), false);
  EXPECT_EQ(keysUnder("move/"), std::vector<std::string>{"move/a.txt"});
  EXPECT_EQ(state->itemWithPath("move/a.txt")->id, id);
}

}  // namespace
