// The Drive in Finder controller over a recording platform: the shared core, the domain
// table, turning on, revocation, turning off and reset.
#include "VabeKit/finder/DriveFinderController.h"

#include <gtest/gtest.h>

#include <fstream>

#include "VabeKit/client/DriveS3Error.h"
#include "VabeKit/finder/DriveFinderKeys.h"
#include "VabeKit/finder/FinderTesting.h"
#include "VabeKit/model/DriveSyncStateTesting.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using finder_testing::FakePlatform;
using Phase = DriveFinderRow::Phase;
namespace fs = std::filesystem;

namespace {

constexpr char kApi[] = "https://api.example.com";
// Begins with a space because the tests put "The Drive key" and the key's id in front. Notices and
// failure texts both use this wording, so a change in the controller's sentence shows up in many
// tests at once.
const std::string kStillLive =
    " is still live: sign in to that organization (qm switch) and Vabe revokes it, or revoke it on the dashboard's Drive page.";

// Unless a test says otherwise, the platform is signed in as user_ada in org1 and the store lists
// the bucket b, which is why many tests end with org1/b without setting it up. The platform is
// declared before the controller because the controller is constructed from it.
class Controller : public ::testing::Test {
 protected:
  FakePlatform platform;
  DriveFinderController controller{platform, kApi};

  // Makes a one-byte file together with its folders. It is no SQLite database, which is enough for
  // tests that only ask whether a store was removed or left.
  void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
};

}  // namespace

// --- The core ---------------------------------------------------------------------------

TEST_F(Controller, NotesCollectOnceAndAreTakenOnce) {
  // A repeated note is dropped, and the rest are joined with a space in the order they came.
  // Reading the notice leaves it in place; taking it empties it, so a second take gives nullopt.
  controller.note("First.");
  controller.note("First.");
  controller.note("Second.");
  EXPECT_EQ(controller.notice(), "First. Second.");
  EXPECT_EQ(controller.takeNotice(), "First. Second.");
  EXPECT_EQ(controller.takeNotice(), std::nullopt);
}

TEST_F(Controller, DomainsOfAnOrganization) {
  // "o1/" and "/a" each lack one side and belong to nobody, while "o1/b/c" is a bucket with a
  // slash in its name. The matches keep the platform's order.
  platform.domains = {"o1", "o1/a", "o1/", "/a", "o2/a", "o1/b/c"};
  EXPECT_EQ(controller.domainsOf("o1", {}), (std::vector<std::string>{"o1", "o1/a", "o1/b/c"}));
}

TEST_F(Controller, SendAndDescribe) {
  try {
    controller.send(std::nullopt, {});
    FAIL();
  } catch (...) {
    EXPECT_EQ(DriveFinderController::describe(std::current_exception()), "Quillmere's answer could not be read.");
  }
  EXPECT_EQ((DriveFinderUndone{"It broke.", "The key k is live."}).description(), "It broke. The key k is live.");
  EXPECT_EQ((DriveFinderKeptLocation{"It broke."}).description(),
            "It broke. Finder kept a Quillmere location, so its key stays: turn Drive in Finder on or off to finish.");
  // Wraps an error value as if it had been thrown, so each type takes the same path through
  // describe as one caught in the controller. The two compound errors are checked both directly
  // and this way, and must read the same.
  const auto describe = [](auto error) { return DriveFinderController::describe(std::make_exception_ptr(error)); };
  EXPECT_EQ(describe(DriveFinderError::keyLost()), "Drive in Finder lost its key. Reset it in Vabe's Settings.");
  EXPECT_EQ(describe(DriveFinderError::noOrganization()), "Your Quillmere session has no organization; sign in again.");
  EXPECT_EQ(describe(DriveFinderError::noContainer()), "This build of Vabe has no app group for Drive in Finder.");
  EXPECT_EQ(describe(DriveS3Error::unauthorized("The key was refused.")), "The key was refused.");
  EXPECT_EQ(describe(DriveFinderUndone{"It broke.", "The key k is live."}), "It broke. The key k is live.");
  EXPECT_EQ(describe(DriveFinderKeptLocation{"It broke."}),
            "It broke. Finder kept a Quillmere location, so its key stays: turn Drive in Finder on or off to finish.");
  // The text comes from the error's code; the "detail" given to the error does not reach the user.
  EXPECT_EQ(describe(platform::URLError(platform::URLError::Code::timedOut, "detail")),
            platform::URLError::descriptionOf(platform::URLError::Code::timedOut));
}

TEST_F(Controller, TransportOverTheHost) {
  DriveFinderTransport transport(platform);
  platform::URLRequest request(*platform::URL::make("https://api.example.com/graphql"));
  auto response = transport.send(request, DriveHTTPBody::none(), {});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers, (DriveHTTPResponse::Headers{{"content-type", "application/json"}}));
  // An answer without a content type must give an empty header list, not a header with an empty
  // value.
  platform.mintAnswer = [] { return ServiceAnswer{200, std::nullopt, {}}; };
  platform::URLRequest mcp(*platform::URL::make("https://api.example.com/mcp"));
  // The fake platform picks its answer by the tool named in the body, so the request must name the
  // create tool for mintAnswer to be used.
  mcp.httpBody = dataFromString(R"({"params":{"name":"drive__s3_credentials_create","arguments":{}}})");
  EXPECT_TRUE(transport.send(mcp, DriveHTTPBody::none(), {}).headers.empty());
  try {
    // Downloads are not supported over this transport, and the refusal is a typed error that
    // callers can tell from a network failure.
    transport.download(request, platform.folder / "x", {});
    FAIL();
  } catch (const DriveS3Error& error) {
    EXPECT_EQ(error.kind(), DriveS3Error::Kind::notImplemented);
    EXPECT_EQ(error.description(), "the app downloads no file");
  }
}

TEST_F(Controller, KeyRecordJSON) {
  // A missing actsAs is left out of the JSON and not written as null, yet a null is accepted when
  // reading. The organization and the key id are required, so a record with only one of them
  // throws.
  EXPECT_EQ((DriveKeyRecord{"o", "k", std::nullopt}).toJSON(), (nlohmann::json{{"orgId", "o"}, {"accessKeyId", "k"}}));
  EXPECT_EQ((DriveKeyRecord{"o", "k", "u"}).toJSON().size(), 3u);
  EXPECT_EQ(DriveKeyRecord::fromJSON({{"orgId", "o"}, {"accessKeyId", "k"}, {"actsAs", nullptr}}),
            (DriveKeyRecord{"o", "k", std::nullopt}));
  EXPECT_THROW(DriveKeyRecord::fromJSON({{"orgId", "o"}}), JSONShapeError);
}

// --- Keeping domains in step --------------------------------------------------------------

TEST_F(Controller, SyncTable) {
  platform.layKey("org1", "K1", "user_ada");
  // Four domains against the buckets b and c: org1, in the form without a bucket, and org1/a have
  // no bucket behind them and go; org1/b stays as it is; org1/c is new and is added at the end.
  // org2/x belongs to another organization and is not looked at.
  platform.domains = {"org1", "org1/a", "org1/b", "org2/x"};
  platform.buckets = {"b", "c"};
  // c is the user's own bucket, so its location gets the short name without the bucket in
  // parentheses.
  platform.ownBucketAnswer = "c";
  // Each domain that goes takes its database and companions with it, and state.sqlite goes along
  // with the domain that names no bucket. The database of b must outlive the sync.
  for (const char* store : {"state.sqlite", "state.sqlite-wal", "state-a.sqlite", "state-a.sqlite-shm", "state-b.sqlite"})
    touch(platform.files().directory / store);

  controller.syncSpaces("org1", {});
  EXPECT_EQ(platform.domains, (std::vector<std::string>{"org1/b", "org2/x", "org1/c"}));
  EXPECT_EQ(platform.displayNames["org1/c"], "Quillmere");
  const auto dir = platform.files().directory;
  EXPECT_FALSE(fs::exists(dir / "state.sqlite"));
  EXPECT_FALSE(fs::exists(dir / "state.sqlite-wal"));
  EXPECT_FALSE(fs::exists(dir / "state-a.sqlite"));
  EXPECT_FALSE(fs::exists(dir / "state-a.sqlite-shm"));
  EXPECT_TRUE(fs::exists(dir / "state-b.sqlite"));
  EXPECT_TRUE(fs::exists(platform.files().config()));
  // Removals come before additions.
  const auto& calls = platform.calls;
  // Checks order only. A missing "add" would also pass this comparison, since find then gives the
  // end, but the domain list above has already shown that both calls took effect.
  EXPECT_LT(std::find(calls.begin(), calls.end(), "remove org1/a"), std::find(calls.begin(), calls.end(), "add org1/c"));
}

TEST_F(Controller, AStateDatabaseACallHoldsWhenItsDomainGoesGoesWithALaterSync) {
  platform.layKey("org1", "K1", "user_ada");
  platform.domains = {"org1/a", "org1/b"};
  platform.buckets = {"b"};
  const auto dropped = platform.files().state("a"), listed = platform.files().state("b");
  // A real database is needed here because a connection has to hold it; the listed one is never
  // opened, so a plain file will do.
  DriveSyncState::make(dropped)->upsertFile({.path = "x.txt", .etag = "e", .size = 1});
  touch(listed);
  {
    // A host call still at work on the dropped bucket.
    statetesting::RawDatabase call(dropped);
    call.exec("SELECT count(*) FROM items");
    // The held database does not hold up the sync: the domain goes now and its files stay behind.
    controller.syncSpaces("org1", {});
    EXPECT_EQ(platform.domains, std::vector<std::string>{"org1/b"});
    EXPECT_TRUE(fs::exists(dropped));
    EXPECT_EQ(call.column("SELECT path FROM items"), std::vector<std::string>{"x.txt"});
  }
  // By now org1/a is no longer registered, so this sync has no domain to remove. It must find the
  // leftover by comparing the stores in the folder with the listed buckets, or the file would stay
  // for good.
  controller.syncSpaces("org1", {});
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(fs::exists(listed));
}

TEST_F(Controller, NamesWithoutAnOwnBucket) {
  platform.layKey("org1", "K1", std::nullopt);
  platform.buckets = {"team"};
  controller.syncSpaces("org1", {});
  // Nothing says which bucket is the user's own, so even a single bucket is shown with its name.
  EXPECT_EQ(platform.displayNames["org1/team"], "Quillmere (team)");
}

TEST_F(Controller, ASyncThatCannotAskChangesNothing) {
  platform.layKey("org1", "K1", std::nullopt);
  platform.domains = {"org1/a"};
  // With only b listed, a sync that went ahead would remove org1/a and add org1/b. That org1/a is
  // still alone at the end shows that both questions are asked before any domain is changed.
  platform.buckets = {"b"};
  platform.ownBucketFails = true;
  EXPECT_THROW(controller.syncSpaces("org1", {}), DriveKeyAnswer::Failure);
  platform.ownBucketFails = false;
  platform.ownBucketAnswer = "";  // an empty name is unreadable
  EXPECT_THROW(controller.syncSpaces("org1", {}), DriveKeyAnswer::Failure);
  EXPECT_EQ(platform.domains, std::vector<std::string>{"org1/a"});
}

TEST_F(Controller, SyncWithoutAKey) {
  // No domain.json at all is the lost key. A file that cannot be parsed must surface as another
  // error, so that the user is not told to reset for the wrong reason.
  EXPECT_THROW(controller.syncSpaces("org1", {}), DriveFinderError);
  fs::create_directories(platform.files().directory);
  std::ofstream(platform.files().config()) << "{not json";
  try {
    controller.syncSpaces("org1", {});
    FAIL();
  } catch (const DriveFinderError&) {
    FAIL() << "a broken file is its own failure, not a lost key";
  } catch (const std::exception&) {
  }
  // This file loads without trouble, but its endpoint is no URL, so the key cannot be used and the
  // failure has the same type as a missing one.
  DriveDomainConfig{"not a url", "org1", "K1", std::nullopt}.saveTo(platform.files().config());
  EXPECT_THROW(controller.syncSpaces("org1", {}), DriveFinderError);
}

TEST_F(Controller, RemovingDomainsToUndoTriesEveryOne) {
  // True means that nothing of the organization is left in Finder, also when nothing was there to
  // begin with. Callers learn of a refusal from the result and not from an exception, because this
  // runs while another error is already being handled.
  EXPECT_TRUE(controller.removeDomainsUndoing("org1", {}));  // none registered
  platform.domains = {"org1/a", "org1/b", "org2/c"};
  platform.refuseRemoving = {"org1/a"};
  EXPECT_FALSE(controller.removeDomainsUndoing("org1", {}));
  EXPECT_EQ(platform.domains, (std::vector<std::string>{"org1/a", "org2/c"}));  // b went after a failed
  // When the domains cannot be listed, nobody can tell whether any remain, so the answer is false
  // here too.
  platform.failDomainList = true;
  EXPECT_FALSE(controller.removeDomainsUndoing("org1", {}));
}

TEST_F(Controller, RestoreFailsWhenTheDomainsCannotBeListed) {
  platform.orgSetting = "org1";
  platform.layKey("org1", "K1", std::nullopt);
  platform.domains = {"org1/b"};
  // Without the list, restore cannot know whether a location is registered, so it may not report
  // the Drive as on.
  platform.failDomainList = true;
  EXPECT_EQ(controller.restore({}), Phase::failed("the domain list is not available"));
}

TEST_F(Controller, Restore) {
  // With no organization stored, the Drive was never turned on, and restore finishes without a
  // recorded platform call.
  EXPECT_EQ(controller.restore({}), Phase::off());
  EXPECT_TRUE(platform.calls.empty());

  platform.orgSetting = "org1";
  platform.layKey("org1", "K1", std::nullopt);
  // An unreachable service is forgiven only when a location with a bucket is already registered.
  // The bare "org1" below does not count as one, so the same outage then gives a failure.
  platform.networkDown = true;
  platform.domains = {"org1/b"};
  EXPECT_EQ(controller.restore({}), Phase::on());  // Finder keeps working with the registered domain
  platform.domains = {"org1"};
  EXPECT_EQ(controller.restore({}).kind, Phase::Kind::failed);
  // Once the service answers, the sync puts org1/b in place of the bare domain.
  platform.networkDown = false;
  platform.buckets = {"b"};
  EXPECT_EQ(controller.restore({}), Phase::on());
  EXPECT_EQ(platform.domains, std::vector<std::string>{"org1/b"});
}

// --- Turning on ----------------------------------------------------------------------------

TEST_F(Controller, TurnOnKeepsTheUsersKey) {
  platform.layKey("org1", "K1", "user_ada");
  // The platform is ready to mint, so a needless request would succeed and show up as one mint and
  // K2 in the folder.
  platform.mintsKey("K2");
  EXPECT_EQ(controller.turnOn({}), Phase::on());
  EXPECT_EQ(platform.mints, 0);
  EXPECT_EQ(platform.orgSetting, "org1");
  EXPECT_EQ(platform.domains, std::vector<std::string>{"org1/b"});
  EXPECT_EQ(platform.keyInFolder(), "K1");
}

TEST_F(Controller, AKeyWithoutActsAsStaysWhoeverIsSignedIn) {
  platform.layKey("org1", "K1", std::nullopt);
  // The key names no user, so there is nobody to compare the new sign-in with, and bob keeps using
  // K1.
  platform.session->accessToken = finder_testing::tokenFor("user_bob");
  platform.mintsKey("K2");
  EXPECT_EQ(controller.turnOn({}), Phase::on());
  EXPECT_EQ(platform.keyInFolder(), "K1");
}

// Giving up a key clears the organization's locations and stores first, then deals with the key,
// and only then mints. The other organization's domain stays in place throughout, which is why
// org2/x comes before the newly added org1/b.
TEST_F(Controller, AnotherUsersKeyIsGivenUpAndANewOneMinted) {
  platform.layKey("org1", "K1", "user_bob");
  platform.domains = {"org1/old", "org2/x"};
  touch(platform.files().directory / "state-old.sqlite");
  platform.mintsKey("K2");
  EXPECT_EQ(controller.turnOn({}), Phase::on());
  EXPECT_EQ(platform.keyInFolder(), "K2");
  EXPECT_FALSE(fs::exists(platform.files().directory / "state-old.sqlite"));
  EXPECT_EQ(platform.domains, (std::vector<std::string>{"org2/x", "org1/b"}));
  // Bob's key cannot be revoked by Ada: listed, with no request, and named in the notice.
  EXPECT_EQ(platform.toolCalls, std::vector<std::string>{"drive__s3_credentials_create"});
  // Listing keeps the whole record, with its user, so that a later try can tell whether the person
  // then signed in may revoke it.
  EXPECT_EQ(platform.listed, (std::vector<DriveKeyRecord>{{"org1", "K1", "user_bob"}}));
  EXPECT_EQ(controller.takeNotice(), "The Drive key K1" + kStillLive);
  EXPECT_EQ(platform.toolArguments[0], (nlohmann::json{{"label", "Quillmere Vabe: Drive in Finder on Ada's Mac"}}));
  // The minted key's files.
  EXPECT_EQ(DriveDomainConfig::loadFrom(platform.files().config()),
            (DriveDomainConfig{"https://drive.example.com/s3", "org1", "K2", "user_ada"}));
  EXPECT_EQ(DriveFileCredentialStore(platform.container).load("org1"), (DriveS3Credentials{"K2", "secret-K2"}));
}

TEST_F(Controller, AKeyTheStoreRefusesIsMintedAnewInTheSameCall) {
  platform.layKey("org1", "K1", "user_ada");
  // The key belongs to the signed-in user and looks right on disk; only the store's refusal shows
  // that it is dead. Since ada may revoke K1, it is revoked before K2 is created and nothing is
  // listed.
  platform.bucketsRefusedFor = "K1";
  platform.mintsKey("K2");
  EXPECT_EQ(controller.turnOn({}), Phase::on());
  EXPECT_EQ(platform.keyInFolder(), "K2");
  EXPECT_EQ(platform.toolCalls, (std::vector<std::string>{"drive__s3_credentials_revoke", "drive__s3_credentials_create"}));
}

TEST_F(Controller, AnEmptyActsAsNamesNobody) {
  platform.mintsKey("K2", "");
  EXPECT_EQ(controller.turnOn({}), Phase::on());
  // Stored as no user at all. Kept as a name, it would not match user_ada, and the second turn-on
  // below would mint again and bring the count to two.
  EXPECT_EQ(DriveDomainConfig::loadFrom(platform.files().config())->actsAs, std::nullopt);
  // Kept at the next turn-on, and revocable.
  EXPECT_EQ(controller.turnOn({}), Phase::on());
  EXPECT_EQ(platform.mints, 1);
  EXPECT_EQ(controller.turnOff({}), Phase::off());
  EXPECT_TRUE(platform.listed.empty());
}

TEST_F(Controller, TurnOnWhileTheNetworkIsDown) {
  platform.layKey("org1", "K1", "user_ada");
  // Differs from the session's org1, so that storing the organization before the work has
  // succeeded would show.
  platform.orgSetting = "org9";
  platform.networkDown = true;
  EXPECT_EQ(controller.turnOn({}).kind, Phase::Kind::failed);
  EXPECT_EQ(platform.orgSetting, "org9");
  // An outage says nothing about the key. Giving it up here would throw away a working key each
  // time the network is down.
  EXPECT_EQ(platform.keyInFolder(), "K1");
}

TEST_F(Controller, ABrokenDomainFileCountsAsAbsentAtTurnOn) {
  fs::create_directories(platform.files().directory);
  // Turning on can replace what it cannot read, so it mints a new key, whereas a sync has no such
  // way out and reports the broken file.
  std::ofstream(platform.files().config()) << "{broken";
  platform.mintsKey("K2");
  EXPECT_EQ(controller.turnOn({}), Phase::on());
  EXPECT_EQ(platform.keyInFolder(), "K2");
}

TEST_F(Controller, ARemovalThatFailsBeforeMintingStopsTurningOn) {
  platform.layKey("org1", "K1", "user_bob");  // another user's key: given up, then a new one minted
  platform.domains = {"org1/a", "org1/b"};
  // Clearing comes before the old key is given up. Since org1/b stays in Finder, its key and
  // folder must stay as well, or that location would be left without credentials.
  platform.refuseRemoving = {"org1/b"};
  platform.mintsKey("K2");
  EXPECT_EQ(controller.turnOn({}), Phase::failed("Finder is using org1/b"));
  EXPECT_EQ(platform.domains, std::vector<std::string>{"org1/b"});  // a stays removed
  EXPECT_EQ(platform.mints, 0);
  EXPECT_TRUE(platform.toolCalls.empty());
  // Nothing has been asked of the service either, so turning on again starts from the same key.
  EXPECT_EQ(platform.keyInFolder(), "K1");  // the folder is not forgotten
  EXPECT_EQ(platform.orgSetting, std::nullopt);
}

TEST_F(Controller, TurnOnWithoutOrganization) {
  // The listed key is tried before the missing organization stops the turn-on, which accounts for
  // the second look at the session. The container is not asked for at all, since without an
  // organization there is no folder to find.
  platform.listed = {{"org1", "K0", std::nullopt}};
  platform.session->orgId.reset();
  EXPECT_EQ(controller.turnOn({}), Phase::failed("Your Quillmere session has no organization; sign in again."));
  EXPECT_EQ(platform.listed, (std::vector<DriveKeyRecord>{{"org1", "K0", std::nullopt}}));  // tried, not revocable
  EXPECT_EQ(platform.count("session"), 2u);
  EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "container"), 0);
}

TEST_F(Controller, MintFailures) {
  // No mint answer has been set, so this is the platform's own refusal, and its text reaches the
  // user unchanged.
  EXPECT_EQ(controller.turnOn({}), Phase::failed("no keys today"));
  platform.mintAnswer = [] { return finder_testing::json(401, nlohmann::json::object()); };
  EXPECT_EQ(controller.turnOn({}), Phase::failed("Sign in to Quillmere first."));
  // The service reports success, but one part of the key is blank. Such an answer must not be
  // stored as if it were usable.
  platform.mintsKey("K2", "user_ada", "");
  EXPECT_EQ(controller.turnOn({}), Phase::failed("Quillmere's answer could not be read."));
  // None of the three failures may leave the organization set, or the next restore would take the
  // Drive for turned on.
  EXPECT_EQ(platform.orgSetting, std::nullopt);
}

TEST_F(Controller, AFailedMintIsUndoneAndItsKeyRevoked) {
  platform.mintsKey("K2");
  // The key already exists when Finder refuses, so the undo has to remove the folder and revoke
  // the key. Because all of that succeeds, the message holds only Finder's own reason.
  platform.failAdding = true;
  EXPECT_EQ(controller.turnOn({}), Phase::failed("Finder would not add the location"));
  EXPECT_FALSE(fs::exists(platform.files().directory));
  EXPECT_EQ(platform.toolCalls.back(), "drive__s3_credentials_revoke");
  EXPECT_EQ(platform.toolArguments.back(), (nlohmann::json{{"access_key_id", "K2"}}));
  EXPECT_TRUE(platform.listed.empty());
  EXPECT_EQ(platform.orgSetting, std::nullopt);
}

TEST_F(Controller, AFailedUndoOfRevocationListsTheKey) {
  platform.mintsKey("K2");
  platform.failAdding = true;
  // The tool call is answered, but its result is marked as an error, so the key has to be taken as
  // still live.
  platform.revokeAnswer = [](const std::string&) {
    return finder_testing::toolResult({{"content", {{{"type", "text"}, {"text", "the revoker is down"}}}}, {"isError", true}});
  };
  // The message is the first error followed by what the undo could not do, joined with a space.
  // Listing the key as well gives later calls the record they need to try again.
  EXPECT_EQ(controller.turnOn({}), Phase::failed("Finder would not add the location The Drive key K2" + kStillLive));
  EXPECT_EQ(platform.listed, (std::vector<DriveKeyRecord>{{"org1", "K2", "user_ada"}}));
}

TEST_F(Controller, AnUndoThatFinderRefusesKeepsTheLocation) {
  platform.mintsKey("K2");
  platform.buckets = {"a", "b"};
  // org1/a is added, org1/b is refused, and the undo then fails to remove org1/a. One location is
  // left that still needs a key, so K2, its folder and the organization setting all stay; revoking
  // K2 would leave org1/a in Finder with nothing to sign its requests.
  platform.refuseAdding = {"org1/b"};
  platform.refuseRemoving = {"org1/a"};
  EXPECT_EQ(controller.turnOn({}),
            Phase::failed("Finder would not add org1/b Finder kept a Quillmere location, so its key stays: turn Drive in "
                          "Finder on or off to finish."));
  EXPECT_EQ(platform.orgSetting, "org1");
  EXPECT_EQ(platform.keyInFolder(), "K2");
  EXPECT_EQ(platform.domains, std::vector<std::string>{"org1/a"});
  EXPECT_EQ(platform.toolCalls, std::vector<std::string>{"drive__s3_credentials_create"});  // nothing revoked
}

// --- Revocation ----------------------------------------------------------------------------

TEST_F(Controller, KeysOfAnotherOrganizationOrUserAreListedWithoutARequest) {
  struct Case {
    const char* name;
    DriveKeyRecord key;
    std::string token;
  };
  // The session is in org1 throughout. The third key would be ada's to revoke, but the token gives
  // no subject, and a user who cannot be read is treated as a different one.
  const Case cases[] = {
      {"another organization", {"org2", "K1", std::nullopt}, finder_testing::tokenFor("user_ada")},
      {"another user", {"org1", "K2", "user_bob"}, finder_testing::tokenFor("user_ada")},
      {"a token without subject", {"org1", "K3", "user_ada"}, "not-a-jwt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.session->accessToken = c.token;
    EXPECT_EQ(controller.revokeOrList(c.key, {}), "The Drive key " + c.key.accessKeyId + kStillLive);
  }
  // A request under the wrong identity could not succeed, so it is not even sent.
  EXPECT_TRUE(platform.toolCalls.empty());
  EXPECT_EQ(platform.listed.size(), 3u);
  // Already listed: unchanged, and the note all the same.
  EXPECT_EQ(controller.revokeOrList(cases[0].key, {}), "The Drive key K1" + kStillLive);
  EXPECT_EQ(platform.listed.size(), 3u);
}

TEST_F(Controller, AKeyTheServiceNoLongerKnows) {
  // The answer speaks of a credential "of yours". For a key that acts for this user, that settles
  // it. For a key of the organization, the same words may only mean that it is not listed under
  // this user, so it must not be counted as gone.
  platform.revokeAnswer = [](const std::string& id) {
    return finder_testing::toolResult(
        {{"content", {{{"type", "text"}, {"text", "There is no S3 credential of yours with the id " + id}}}}, {"isError", true}});
  };
  EXPECT_TRUE(controller.revoke({"org1", "K1", "user_ada"}, {}));       // acting for the user: gone already
  EXPECT_FALSE(controller.revoke({"org1", "K2", std::nullopt}, {}));    // for the organization: may still be live
  EXPECT_EQ(platform.toolCalls.size(), 2u);
}

TEST_F(Controller, ListedKeysAreTriedAgainAtTurnOnAndTurnOff) {
  platform.listed = {{"org2", "K1", std::nullopt}, {"org1", "K2", std::nullopt}};
  // Signed in to org1, this revokes K2 and leaves K1, which belongs to org2. A key that cannot be
  // revoked yet does not hold up the others and stays for a later sign-in.
  controller.revokeListed({});
  EXPECT_EQ(platform.listed, (std::vector<DriveKeyRecord>{{"org2", "K1", std::nullopt}}));

  // The sign-in now matches the remaining key, and turning off clears it although no organization
  // is set as turned on.
  platform.session->orgId = "org2";
  EXPECT_EQ(controller.turnOff({}), Phase::off());
  EXPECT_TRUE(platform.listed.empty());

  platform.listed = {{"org2", "K3", std::nullopt}};
  platform.mintsKey("K4");
  EXPECT_EQ(controller.turnOn({}), Phase::on());
  EXPECT_TRUE(platform.listed.empty());
  EXPECT_EQ(platform.toolCalls.front(), "drive__s3_credentials_revoke");
}

TEST_F(Controller, ForgettingAFolder) {
  // A valid domain.json names the key.
  platform.layKey("org1", "K1", "user_ada");
  // A nullopt means that nothing is left to tell the user: the key was revoked and the folder
  // removed.
  EXPECT_EQ(controller.forget(platform.files().directory, {}), std::nullopt);
  EXPECT_FALSE(fs::exists(platform.files().directory));
  EXPECT_EQ(platform.toolArguments.back(), (nlohmann::json{{"access_key_id", "K1"}}));

  // A broken domain.json: the credential's key, under the folder's name, for the organization.
  DriveFileCredentialStore(platform.container).save({"K2", "s"}, "org1");
  // Damage to domain.json must not lose the key. Its id can still be read from the credential
  // file, so it is revoked before the folder that held the last trace of it goes.
  std::ofstream(platform.files().config()) << "{broken";
  EXPECT_EQ(controller.forget(platform.files().directory, {}), std::nullopt);
  EXPECT_EQ(platform.toolArguments.back(), (nlohmann::json{{"access_key_id", "K2"}}));
  EXPECT_FALSE(fs::exists(platform.files().directory));

  // Neither file, or no folder: nothing.
  const auto calls = platform.toolCalls.size();
  fs::create_directories(platform.files().directory);
  EXPECT_EQ(controller.forget(platform.files().directory, {}), std::nullopt);
  // A folder that does not exist is no error, so a caller need not check for it first.
  EXPECT_EQ(controller.forget(platform.folder / "nowhere", {}), std::nullopt);
  EXPECT_EQ(platform.toolCalls.size(), calls);
}

// --- Turning off and reset -------------------------------------------------------------------

TEST_F(Controller, TurnOffWithoutOrganization) {
  // With no organization stored there is nothing to turn off, and the registered domain is left
  // alone even though it belongs to the session's organization. The listed keys are still tried.
  platform.domains = {"org1/a"};
  platform.listed = {{"org1", "K9", std::nullopt}};
  EXPECT_EQ(controller.turnOff({}), Phase::off());
  EXPECT_EQ(platform.domains, std::vector<std::string>{"org1/a"});
  EXPECT_TRUE(platform.listed.empty());
}

TEST_F(Controller, TurnOffWithAnOrganizationTriesTheListedKeysToo) {
  platform.orgSetting = "org1";
  platform.layKey("org1", "K1", "user_ada");
  platform.listed = {{"org1", "K9", std::nullopt}};
  EXPECT_EQ(controller.turnOff({}), Phase::off());
  EXPECT_TRUE(platform.listed.empty());
  // K9 comes last: the folder's own key is dealt with before the listed ones. In this order, a key
  // whose first revocation fails and which is then listed gets a second try within the same call.
  EXPECT_EQ(platform.toolArguments.back(), (nlohmann::json{{"access_key_id", "K9"}}));
}

TEST_F(Controller, WithoutAContainerNoFolderIsTouched) {
  platform.orgSetting = "org1";
  platform.layKey("org1", "K1", "user_ada");
  platform.domains = {"org1/a", "org2/b"};
  // The files are still on disk, but the controller has no path to them, so it can neither read K1
  // nor revoke it. Locations and the setting do not depend on the folder and are cleared all the
  // same.
  platform.hasContainer = false;
  EXPECT_EQ(controller.turnOff({}), Phase::off());
  EXPECT_EQ(platform.domains, std::vector<std::string>{"org2/b"});
  EXPECT_EQ(platform.orgSetting, std::nullopt);
  EXPECT_EQ(platform.keyInFolder(), "K1");
  EXPECT_TRUE(platform.toolCalls.empty());

  // Reset: every domain goes, no folder is touched, and turning on says why it cannot.
  platform.orgSetting = "org1";
  // The removals come first and are not taken back when the turn-on that follows fails, so the
  // failure here concerns only turning on again.
  EXPECT_EQ(controller.reset({}), Phase::failed("This build of Vabe has no app group for Drive in Finder."));
  EXPECT_TRUE(platform.domains.empty());
  EXPECT_EQ(platform.orgSetting, std::nullopt);
  EXPECT_EQ(platform.keyInFolder(), "K1");
  EXPECT_TRUE(platform.toolCalls.empty());
}

TEST_F(Controller, EveryRemovalNotesWhereFinderKeptChanges) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&, DriveFinderController&)> run;
  };
  // Each case reaches a domain removal by a different road. The store's refusal of K0 is what
  // drives a turn-on to clear its locations first, and a sync drops org1/gone because no bucket of
  // that name is listed.
  const Case cases[] = {
      {"turning off", [](auto& p, auto& c) { p.orgSetting = "org1"; c.turnOff({}); }},
      {"reset", [](auto&, auto& c) { c.reset({}); }},
      {"a bucket gone", [](auto&, auto& c) { c.syncSpaces("org1", {}); }},
      {"clearing before a mint", [](auto& p, auto& c) { p.bucketsRefusedFor = "K0"; c.turnOn({}); }},
      {"undoing", [](auto&, auto& c) { c.removeDomainsUndoing("org1", {}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These hide the fixture's own platform and controller, so every case begins with fresh
    // domains, keys and notes.
    FakePlatform platform;
    DriveFinderController controller(platform, kApi);
    // K0 names no user, so whoever is signed in to org1 can revoke it, and no note about a live
    // key mixes with the one expected below.
    platform.layKey("org1", "K0", std::nullopt);
    platform.mintsKey("K2");
    platform.domains = {"org1/gone"};
    platform.keptChanges["org1/gone"] = "/kept/Quillmere gone";
    c.run(platform, controller);
    // Removed once and noted once, although a reset clears domains and then turns on, which might
    // clear them again.
    EXPECT_EQ(platform.count("remove org1/gone"), 1u);
    EXPECT_EQ(controller.takeNotice(), "Changes Finder had not uploaded yet are in /kept/Quillmere gone.");
  }
}

TEST_F(Controller, AKeyRevokedOnTheSecondTryIsNotCalledLive) {
  int revokes = 0;
  platform.revokeAnswer = [&](const std::string&) {
    // The first revocation fails and puts K1 on the list; the retry of the listed keys then
    // succeeds. Whether a key is still live may therefore be judged only after that retry, or the
    // user would be sent to revoke a key that is already gone.
    if (++revokes == 1) return finder_testing::json(503, {{"error", {{"message", "busy"}}}});
    return finder_testing::toolResult({{"structuredContent", {{"revoked", true}}}});
  };
  platform.orgSetting = "org1";
  platform.layKey("org1", "K1", "user_ada");
  EXPECT_EQ(controller.turnOff({}), Phase::off());
  EXPECT_TRUE(platform.listed.empty());
  EXPECT_EQ(revokes, 2);

  // Reset: its turn-on tries the listed keys first.
  revokes = 0;
  platform.layKey("org1", "K1", "user_ada");
  platform.mintsKey("K2");
  EXPECT_EQ(controller.reset({}), Phase::on());
  EXPECT_TRUE(platform.listed.empty());
  // A note written when the first try failed would still be here.
  EXPECT_EQ(controller.takeNotice(), std::nullopt);
}

TEST_F(Controller, TurnOffRemovesTheOrganizationOnly) {
  platform.orgSetting = "org1";
  platform.layKey("org1", "K1", "user_ada");
  // Only the domains of the stored organization go; the one of org2 stays, and no key of it is
  // touched.
  platform.domains = {"org1/a", "org1/b", "org2/c"};
  EXPECT_EQ(controller.turnOff({}), Phase::off());
  EXPECT_EQ(platform.domains, std::vector<std::string>{"org2/c"});
  EXPECT_FALSE(fs::exists(platform.files().directory));
  EXPECT_EQ(platform.orgSetting, std::nullopt);
  EXPECT_EQ(platform.toolCalls, std::vector<std::string>{"drive__s3_credentials_revoke"});
}

TEST_F(Controller, TurnOffLeavesOnlyAStateDatabaseACallHolds) {
  platform.orgSetting = "org1";
  platform.layKey("org1", "K1", "user_ada");
  platform.domains = {"org1/a"};
  const auto held = platform.files().state("a");
  DriveSyncState::make(held)->upsertFile({.path = "x.txt", .etag = "e", .size = 1});
  // Stays open to the end of the test, so the store is in use during the whole of turning off.
  statetesting::RawDatabase call(held);
  call.exec("SELECT count(*) FROM items");
  // A held store does not count as a failure: the config and the credential are gone, so what
  // stays behind is cached state without a key.
  EXPECT_EQ(controller.turnOff({}), Phase::off());
  EXPECT_EQ(testsupport::TemporaryFolder::namesIn(platform.files().directory),
            (std::set<std::string>{"state-a.sqlite", "state-a.sqlite-shm", "state-a.sqlite-wal"}));
  EXPECT_EQ(call.column("SELECT path FROM items"), std::vector<std::string>{"x.txt"});
}

TEST_F(Controller, TurnOffThatFinderRefuses) {
  platform.orgSetting = "org1";
  platform.layKey("org1", "K1", "user_ada");
  platform.domains = {"org1/a", "org1/b"};
  // org1/a is gone but org1/b remains. Its key, folder and setting therefore stay, which keeps the
  // remaining location working and lets the user turn off again later.
  platform.refuseRemoving = {"org1/b"};
  EXPECT_EQ(controller.turnOff({}), Phase::failed("Finder kept a Quillmere location: Finder is using org1/b Try again."));
  EXPECT_EQ(platform.domains, std::vector<std::string>{"org1/b"});
  EXPECT_EQ(platform.orgSetting, "org1");
  EXPECT_EQ(platform.keyInFolder(), "K1");
}

TEST_F(Controller, TurnOffWhileSignedInToAnotherOrganization) {
  platform.orgSetting = "org1";
  platform.layKey("org1", "K1", "user_ada");
  platform.domains = {"org1/a"};
  platform.session->orgId = "org2";
  // The phase says failed although everything local has been cleared, as the next lines check.
  // What failed is the revocation: K1 belongs to org1 and the session is in org2, so the user has
  // to be told that it is still live.
  EXPECT_EQ(controller.turnOff({}), Phase::failed("The Drive key K1" + kStillLive));
  EXPECT_TRUE(platform.domains.empty());
  EXPECT_FALSE(fs::exists(platform.files().directory));
  EXPECT_EQ(platform.orgSetting, std::nullopt);
  // Kept with its organization and user, so a later call made while ada is signed in to org1 can
  // revoke it.
  EXPECT_EQ(platform.listed, (std::vector<DriveKeyRecord>{{"org1", "K1", "user_ada"}}));
}

TEST_F(Controller, ResetClearsEveryOrganizationThenTurnsOn) {
  platform.layKey("org1", "K1", "user_bob");
  platform.layKey("org2", "K2", std::nullopt);
  // A plain file among the organizations' folders, which belongs to none of them. Reset empties
  // the root and does not only walk through the folders it knows.
  touch(DriveDomainFiles::root(platform.container) / ".stray");
  platform.domains = {"org1", "org1/a", "org2/b"};
  // The setting names org2 while the session is in org1. Reset clears both and then turns on for
  // the session's organization, so the setting must change.
  platform.orgSetting = "org2";
  platform.mintsKey("K3");
  EXPECT_EQ(controller.reset({}), Phase::on());
  EXPECT_EQ(platform.domains, std::vector<std::string>{"org1/b"});
  EXPECT_EQ(platform.orgSetting, "org1");
  EXPECT_EQ(platform.keyInFolder(), "K3");
  EXPECT_FALSE(fs::exists(platform.files("org2").directory));
  EXPECT_FALSE(fs::exists(DriveDomainFiles::root(platform.container) / ".stray"));
  // Bob's key and org2's key cannot be revoked by Ada in org1: both listed and noted.
  EXPECT_EQ(platform.listed.size(), 2u);
  const auto notice = controller.takeNotice().value_or("");  // in the folders' listing order
  // The notes are searched one by one because the order in which a directory is listed is not
  // fixed; comparing the whole text could fail from one file system to another.
  EXPECT_NE(notice.find("The Drive key K1" + kStillLive), std::string::npos);
  EXPECT_NE(notice.find("The Drive key K2" + kStillLive), std::string::npos);
}

TEST_F(Controller, AResetWhoseTurnOnFailsAddsNoNote) {
  platform.layKey("org2", "K2", std::nullopt);
  // Without an organization in the session, K2 cannot be revoked and the turn-on that follows
  // fails too.
  platform.session->orgId.reset();
  EXPECT_EQ(controller.reset({}), Phase::failed("Your Quillmere session has no organization; sign in again."));
  // The user sees only the reason for the failure. K2 is not lost by that: it stays listed, and
  // later calls try it again.
  EXPECT_EQ(controller.takeNotice(), std::nullopt);
  EXPECT_EQ(platform.listed.size(), 1u);
}

TEST_F(Controller, ResetThatFinderRefuses) {
  platform.domains = {"org1/a"};
  // A list that cannot be read is treated like a location that Finder kept, because the controller
  // cannot show that org1/a is gone. Reset then ends with this message and does not go on to turn
  // on.
  platform.failDomainList = true;
  EXPECT_EQ(controller.reset({}), Phase::failed("Finder kept a Quillmere location: the domain list is not available Try again."));
}
