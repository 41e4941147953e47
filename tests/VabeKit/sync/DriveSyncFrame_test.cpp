// The engine's anchor in the store's meta keys; no request is ever sent.
#include <gtest/gtest.h>

#include "VabeKit/sync/DriveSync.h"
#include "support/ScriptedClient.h"

using namespace VabeKit;
using Mode = DriveSyncAnchor::Mode;

namespace {

// Member order matters here: the engine's initializer reads both `scripted.client` and `state`, so
// those two must be declared, and thus built, before it.
struct Frame {
  testsupport::ScriptedClient scripted;
  std::shared_ptr<DriveSyncState> state = DriveSyncState::make();
  std::shared_ptr<DriveSync> engine =
      DriveSync::make(scripted.client, state, "/nonexistent/scratch", 1000, [] { return platform::now(); });

  void setMeta(std::initializer_list<std::pair<const char*, const char*>> values) {
    // A null value is handed on as nullopt, since building a std::string from a null pointer is
    // undefined.
    for (auto [key, value] : values) state->setMeta(key, value ? std::optional<std::string>(value) : std::nullopt);
  }
};

}  // namespace

TEST(DriveSyncFrame, ANewEngineHasNothingStoredAndNoCapabilities) {
  Frame f;
  EXPECT_FALSE(f.engine->currentAnchor());
  EXPECT_FALSE(f.engine->storedAnchor());
  EXPECT_FALSE(f.engine->capabilities().moves());
  EXPECT_FALSE(f.engine->capabilities().conditionalDeletes());
  EXPECT_FALSE(f.engine->primeGate().isRunning());
  EXPECT_EQ(f.scripted.transport->count(), 0u);
}

TEST(DriveSyncFrame, TheCurrentAnchorNeedsTheStoreListedAndEveryKeyReadable) {
  struct Case {
    const char* primed;
    const char* mode;
    const char* position;
    std::optional<DriveSyncAnchor> expected;
  };
  // Only the exact text "1" counts as primed. A position must be a whole signed 64-bit number:
  // "+5" reads as 5, "12a" is refused for its tail, and 9223372036854775808 is one past the
  // largest value.
  const Case cases[] = {
      {"1", "feed", "12", DriveSyncAnchor{"E", Mode::feed, 12}},
      {"1", "list", "+5", DriveSyncAnchor{"E", Mode::list, 5}},
      {"1", "list", "-5", DriveSyncAnchor{"E", Mode::list, -5}},
      {"true", "feed", "12", std::nullopt},
      {nullptr, "feed", "12", std::nullopt},
      {"1", "feed", "12a", std::nullopt},
      {"1", "feed", "9223372036854775808", std::nullopt},
      {"1", "tree", "12", std::nullopt},
      {"1", nullptr, "12", std::nullopt},
      {"1", "feed", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    Frame f;
    f.setMeta({{"primed", c.primed}, {"epoch", "E"}, {"mode", c.mode}, {"position", c.position}});
    // The engine gives its current anchor in encoded form, so the expected one is encoded too
    // before the two are compared.
    auto expected = c.expected ? std::optional<Data>(c.expected->data()) : std::nullopt;
    EXPECT_EQ(f.engine->currentAnchor(), expected) << c.primed << " " << c.mode << " " << c.position;
  }
}

TEST(DriveSyncFrame, StoringAnAnchorWritesItsThreeKeys) {
  Frame f;
  // The negative position shows that the sign survives the way into decimal text and back.
  f.engine->store({"E", Mode::feed, -5});
  EXPECT_EQ(f.state->meta("epoch"), "E");
  EXPECT_EQ(f.state->meta("mode"), "feed");
  EXPECT_EQ(f.state->meta("position"), "-5");
  EXPECT_EQ(f.engine->storedAnchor(), (DriveSyncAnchor{"E", Mode::feed, -5}));
}

TEST(DriveSyncFrame, ItemLookupsReadTheStoreOnly) {
  Frame f;
  f.state->upsertFile({"a/b.txt", "e", 1, std::nullopt, std::nullopt, {}});
  EXPECT_EQ(f.engine->item("").id, "");
  EXPECT_TRUE(f.engine->item("").isFolder);
  EXPECT_EQ(f.engine->item("file:a/b.txt").path, "a/b.txt");
  // A missing item is an error straight from the store; the request count below shows that the
  // miss did not make the engine ask the server.
  EXPECT_THROW(f.engine->item("file:none"), DriveSyncError);
  EXPECT_EQ(f.scripted.transport->count(), 0u);
}
