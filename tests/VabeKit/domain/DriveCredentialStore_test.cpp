/*
 * Checks two stores for Drive access keys, one file per domain and one keychain item per domain,
 * behind a common interface. The shared contract of save, replace, load and remove is run against
 * both, then each store's own details follow: file modes and JSON form, keychain attributes and
 * status codes. The keychain calls go to KeychainStandIn, whose state is shared by the whole
 * process, so it is reset around each fixture test. A second theme is that the secret must not
 * show up in errors or printed values, which is why many checks compare inside EXPECT_TRUE:
 * EXPECT_EQ would print both sides on failure.
 */
#include "VabeKit/domain/DriveCredentialStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "VabeKit/domain/DriveDomain.h"
#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
namespace fs = std::filesystem;
using platform::KeychainStandIn;

namespace {

// Stands for a real secret: no error text or printed value may contain it.
const std::string kSecret = "wJalrXUtnFEMI-sentinel-secret";
const DriveS3Credentials kKey{"AKIAEXAMPLE", kSecret};

class DriveCredentialStoreTest : public ::testing::Test {
 protected:
  // Reset before and after, because items and planned failures would otherwise carry over into the
  // next test.
  void SetUp() override { KeychainStandIn::reset(); }
  void TearDown() override { KeychainStandIn::reset(); }

  testsupport::TemporaryFolder container;
  // Built from the container's path, so the container has to be declared first: members are
  // initialised in the order of their declaration.
  DriveFileCredentialStore fileStore{container.path()};
  DriveKeychainCredentialStore keychainStore{"ZQ5R2M8WKT.io.quillmere.vabe"};

  // Hands out both stores by their base type, so one test body covers them. The pointers refer to
  // fixture members and hold for the length of a test.
  std::vector<const DriveCredentialStore*> stores() const { return {&fileStore, &keychainStore}; }
};

TEST_F(DriveCredentialStoreTest, EitherStoreSavesReplacesLoadsAndRemoves) {
  for (const DriveCredentialStore* store : stores()) {
    EXPECT_EQ(store->load("org"), std::nullopt);
    EXPECT_NO_THROW(store->remove("org"));  // nothing stored is fine

    // The second save for the same domain has to replace this key. In a keychain, adding an item
    // that already exists is an error, so saving needs more than a plain add.
    store->save(DriveS3Credentials{"OLD", "old-secret"}, "org");
    store->save(kKey, "org");
    // A second domain shows that removing "org" leaves other entries alone.
    store->save(DriveS3Credentials{"OTHER", "other-secret"}, "other-org");
    EXPECT_EQ(store->load("org"), kKey);

    store->remove("org");
    EXPECT_EQ(store->load("org"), std::nullopt);
    EXPECT_EQ(store->load("other-org"), (DriveS3Credentials{"OTHER", "other-secret"}));
  }
}

TEST_F(DriveCredentialStoreTest, ShippedStoreIsTheFileStoreOverTheContainer) {
  auto shipped = DriveCredentialStores::shipped(container.path());
  auto* file = dynamic_cast<DriveFileCredentialStore*>(shipped.get());
  // Asserted, not expected, because the next line dereferences the pointer.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->container, container.path());
}

TEST_F(DriveCredentialStoreTest, FileStoreWritesCompactJSONOwnerOnly) {
  // A umask of 0 takes no bits away, so the 0600 and 0700 below can come only from modes the store
  // asks for.
  testsupport::ScopedUmask umask(0);
  fileStore.save(kKey, "org");

  DriveDomainFiles files(container.path(), "org");
  const std::string text = testsupport::TemporaryFolder::read(files.credential());
  // Compared without printing: the text holds the secret.
  EXPECT_TRUE(nlohmann::json::parse(text) == nlohmann::json::parse(R"({"accessKeyId":"AKIAEXAMPLE","secretAccessKey":")" +
                                                                   kSecret + "\"}"));
  EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
  EXPECT_EQ(testsupport::modeOf(files.credential()), 0600u);
  EXPECT_EQ(testsupport::modeOf(files.directory), 0700u);
}

TEST_F(DriveCredentialStoreTest, FileStoreIgnoresUnknownKeys) {
  DriveDomainFiles files(container.path(), "org");
  // The path is made relative because the folder's write starts from the container, while
  // credential() includes the container already.
  container.write(fs::relative(files.credential(), container.path()).string(),
                  R"({"secretAccessKey":"s","note":1,"accessKeyId":"k"})");
  EXPECT_EQ(fileStore.load("org"), (DriveS3Credentials{"k", "s"}));
}

TEST_F(DriveCredentialStoreTest, DamagedCredentialFileFailsWithoutQuotingTheSecret) {
  using Kind = DriveDomainDataError::Kind;
  struct Case {
    std::string contents;
    Kind kind;
    std::string key;
  };
  // Every non-empty case places the secret where a parser might quote it: in text that breaks off,
  // before a stray x, next to a byte that is not UTF-8, as the whole document, under the other
  // key, and inside a list. The key is filled in only when one particular member is at fault.
  const Case cases[] = {
      {"", Kind::empty, ""},
      {R"({"accessKeyId":"AK","secretAccessKey":")" + kSecret, Kind::endsEarly, ""},
      {R"({"accessKeyId":"AK","secretAccessKey":")" + kSecret + R"(" x})", Kind::invalidJSON, ""},
      {R"({"accessKeyId":"AK","secretAccessKey":")" + kSecret + "\xFF\"}", Kind::invalidJSON, ""},
      {"\"" + kSecret + "\"", Kind::notAnObject, ""},
      {R"({"accessKeyId":")" + kSecret + R"("})", Kind::missingKey, "secretAccessKey"},
      {R"({"accessKeyId":"AK","secretAccessKey":[")" + kSecret + R"("]})", Kind::notAString, "secretAccessKey"},
  };
  DriveDomainFiles files(container.path(), "org");
  for (const auto& c : cases) {
    container.write(fs::relative(files.credential(), container.path()).string(), c.contents);
    try {
      fileStore.load("org");
      // Names the case by its kind and not by its contents, which hold the secret.
      ADD_FAILURE() << "loaded case of kind " << static_cast<int>(c.kind);
    } catch (const DriveDomainDataError& error) {
      // The text is checked, never printed: a regression could put the secret in it.
      const std::string text = error.what();
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.key(), c.key);
      // The path must be in the message, so that the damaged file can be found without seeing its
      // contents.
      EXPECT_TRUE(text.find(files.credential().string()) != std::string::npos);
      // Looking for the first 8 characters also catches a message that quotes only part of the
      // secret.
      EXPECT_TRUE(text.find(kSecret.substr(0, 8)) == std::string::npos) << "the secret leaked into an error";
    }
  }
}

TEST_F(DriveCredentialStoreTest, FileStoreFailuresOfTheFileSystemPassAsSuch) {
  DriveDomainFiles files(container.path(), "org");
  // The inner folder keeps the outer one from being empty; fs::remove deletes an empty folder
  // without an error, which would defeat the check on remove.
  fs::create_directories(files.credential() / "inside");  // a folder where the file belongs
  EXPECT_THROW(fileStore.load("org"), fs::filesystem_error);
  EXPECT_THROW(fileStore.remove("org"), fs::filesystem_error);
}

TEST_F(DriveCredentialStoreTest, KeychainItemCarriesTheAttributesThatFindIt) {
  keychainStore.save(kKey, "org");

  // Starts from the store's own query and adds the label and the accessibility class, so that the
  // lookup asks for those attributes as well as the ones the store searches by.
  auto query = keychainStore.query("org");
  query[platform::kSecAttrLabel] = std::string("Quillmere Drive in Finder");
  query[platform::kSecAttrAccessible] = std::string(platform::kSecAttrAccessibleAfterFirstUnlock);
  query[platform::kSecReturnData] = true;
  std::optional<std::vector<std::uint8_t>> data;
  ASSERT_EQ(platform::SecItemCopyMatching(query, &data), platform::errSecSuccess);
  EXPECT_TRUE(nlohmann::json::parse(*data) == nlohmann::json(kKey));

  // An item saved under one access group is not found through another, and that counts as nothing
  // stored, not as a failure.
  EXPECT_EQ(DriveKeychainCredentialStore("another.group").load("org"), std::nullopt);
}

TEST_F(DriveCredentialStoreTest, KeychainStatusesBecomeFailuresUnlessTheyMeanNothingStored) {
  using Op = KeychainStandIn::Operation;
  struct Case {
    const char* what;
    Op failing;
    platform::OSStatus status;
    std::function<void()> call;
  };
  // A load that reports success but brings no data is a failure too, and it carries errSecSuccess
  // as its status. The two save cases fail in different steps: save deletes the old item first and
  // then adds the new one.
  const Case cases[] = {
      {"load", Op::copyMatching, platform::errSecInteractionNotAllowed, [&] { keychainStore.load("org"); }},
      {"load without data", Op::copyMatching, platform::errSecSuccess, [&] { keychainStore.load("org"); }},
      {"remove", Op::deleteItem, platform::errSecAuthFailed, [&] { keychainStore.remove("org"); }},
      {"save, delete step", Op::deleteItem, platform::errSecNotAvailable, [&] { keychainStore.save(kKey, "org"); }},
      {"save, add step", Op::add, platform::errSecMissingEntitlement, [&] { keychainStore.save(kKey, "org"); }},
  };
  for (const auto& c : cases) {
    // Empties the keychain before each case. In the add case the delete step then finds no item,
    // which must not stop save from going on to the add.
    KeychainStandIn::reset();
    KeychainStandIn::failNext(c.failing, c.status);
    try {
      c.call();
      ADD_FAILURE() << c.what << " did not fail";
    } catch (const DriveKeychainCredentialStore::Failure& failure) {
      EXPECT_EQ(failure, DriveKeychainCredentialStore::Failure(c.status)) << c.what;
      // The text is the system's message followed by the number, so the status can be looked up
      // even when the message is vague.
      EXPECT_EQ(failure.description(),
                *platform::SecCopyErrorMessageString(c.status) + " (" + std::to_string(c.status) + ")");
    }
  }
}

TEST_F(DriveCredentialStoreTest, KeychainSaveThatFailsKeepsOrLosesTheOldKeyByStep) {
  keychainStore.save(kKey, "org");
  KeychainStandIn::failNext(KeychainStandIn::Operation::deleteItem, platform::errSecAuthFailed);
  EXPECT_THROW(keychainStore.save({"NEW", "new"}, "org"), DriveKeychainCredentialStore::Failure);
  // The delete comes first, so when it fails nothing has been changed and the old key still loads.
  EXPECT_EQ(keychainStore.load("org"), kKey) << "a failed delete changes nothing";

  KeychainStandIn::failNext(KeychainStandIn::Operation::add, platform::errSecAuthFailed);
  EXPECT_THROW(keychainStore.save({"NEW", "new"}, "org"), DriveKeychainCredentialStore::Failure);
  // Here the delete had already succeeded, so the domain is left without a key. A caller that sees
  // save fail cannot count on the old key being there.
  EXPECT_EQ(keychainStore.load("org"), std::nullopt) << "the old item went before the add failed";
}

TEST_F(DriveCredentialStoreTest, FailureWithoutAMessageSaysKeychainError) {
  // The system has no message for this status, so a fixed text takes its place and the number is
  // still shown.
  EXPECT_EQ(DriveKeychainCredentialStore::Failure(-12345).description(), "keychain error (-12345)");
  EXPECT_EQ(DriveKeychainCredentialStore::Failure(-12345), DriveKeychainCredentialStore::Failure(-12345));
  EXPECT_FALSE(DriveKeychainCredentialStore::Failure(-1) == DriveKeychainCredentialStore::Failure(-2));
}

TEST_F(DriveCredentialStoreTest, DamagedKeychainDataFailsWithoutQuotingIt) {
  // The item is added directly, past save, since save would write only complete JSON. Using the
  // store's own query as the base makes load find it. The text ends inside the secret, without a
  // closing quote or brace, hence endsEarly.
  auto item = keychainStore.query("org");
  const std::string text = R"({"accessKeyId":"AK","secretAccessKey":")" + kSecret;
  item[platform::kSecValueData] = std::vector<std::uint8_t>(text.begin(), text.end());
  ASSERT_EQ(platform::SecItemAdd(item), platform::errSecSuccess);
  try {
    keychainStore.load("org");
    ADD_FAILURE() << "loaded";
  } catch (const DriveDomainDataError& error) {
    EXPECT_EQ(error.kind(), DriveDomainDataError::Kind::endsEarly);
    // There is no path to report, so the message names the keychain item in its place.
    EXPECT_TRUE(std::string(error.what()).find("io.quillmere.vabe.drive") != std::string::npos);
    EXPECT_TRUE(std::string(error.what()).find(kSecret.substr(0, 8)) == std::string::npos) << "the secret leaked";
  }
}

TEST(DriveS3Credentials, PrintsWithoutTheSecret) {
  std::ostringstream out;
  out << kKey;
  EXPECT_TRUE(out.str().find("AKIAEXAMPLE") != std::string::npos);
  EXPECT_TRUE(out.str().find(kSecret) == std::string::npos);
  // GoogleTest prints values this way when an EXPECT_EQ on credentials fails, so the secret has to
  // stay out of test logs as well as streams.
  EXPECT_TRUE(::testing::PrintToString(kKey).find(kSecret) == std::string::npos);
}

}  // namespace
