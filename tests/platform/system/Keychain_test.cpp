/*
 * Drives the add, lookup and delete calls with dictionaries and checks the status codes they
 * return. A test builds its dictionary from one shared shape, changes an entry or two, and passes
 * it to the calls in turn. Stored items and injected failures outlast a single call, so the order
 * of calls within a test matters, and the fixture resets that state around every test.
 */
#include "platform/system/Keychain.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

using Bytes = std::vector<std::uint8_t>;

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override { KeychainStandIn::reset(); }
  void TearDown() override { KeychainStandIn::reset(); }

  static SecDictionary item(const std::string& account) {
    return {{kSecClass, std::string(kSecClassGenericPassword)},
            {kSecAttrService, std::string("svc")},
            {kSecAttrAccount, account},
            {kSecUseDataProtectionKeychain, true}};
  }
};

TEST_F(KeychainTest, AddCopyAndDeleteFollowThePlatformStatuses) {
  auto withData = item("a");
  withData[kSecValueData] = Bytes{1, 2};
  EXPECT_EQ(SecItemAdd(withData), errSecSuccess);
  // The same class, service and account are already stored, so a second add is refused and does
  // not overwrite.
  EXPECT_EQ(SecItemAdd(withData), errSecDuplicateItem);

  auto query = item("a");
  std::optional<Bytes> data;
  EXPECT_EQ(SecItemCopyMatching(query, &data), errSecSuccess);
  EXPECT_EQ(data, std::nullopt) << "no data unless asked for";
  query[kSecReturnData] = true;
  EXPECT_EQ(SecItemCopyMatching(query, &data), errSecSuccess);
  EXPECT_EQ(data, (Bytes{1, 2}));

  // This differs from the stored item only in the data protection flag, so the flag takes part in
  // the match along with class, service and account.
  auto legacy = item("a");
  legacy[kSecUseDataProtectionKeychain] = false;
  EXPECT_EQ(SecItemCopyMatching(legacy, nullptr), errSecItemNotFound) << "another keychain";

  EXPECT_EQ(SecItemDelete(item("a")), errSecSuccess);
  EXPECT_EQ(SecItemDelete(item("a")), errSecItemNotFound);
  // The query that found the bytes above now finds nothing, so the delete removed the item for
  // lookups too.
  EXPECT_EQ(SecItemCopyMatching(query, &data), errSecItemNotFound);
}

TEST_F(KeychainTest, MalformedDictionariesAreRefused) {
  auto noClass = item("a");
  noClass.erase(kSecClass);
  // The account has to be a string; a bool under that key makes the whole dictionary invalid, just
  // as a missing class or an unknown key does.
  auto wrongKind = item("a");
  wrongKind[kSecAttrAccount] = true;
  auto unknownKey = item("a");
  unknownKey["colour"] = std::string("blue");
  for (const auto& dictionary : {noClass, wrongKind, unknownKey}) {
    EXPECT_EQ(SecItemAdd(dictionary), errSecParam);
    EXPECT_EQ(SecItemCopyMatching(dictionary, nullptr), errSecParam);
    EXPECT_EQ(SecItemDelete(dictionary), errSecParam);
  }
}

TEST_F(KeychainTest, InjectedStatusAnswersOnceAndChangesNothing) {
  KeychainStandIn::failNext(KeychainStandIn::Operation::add, errSecAuthFailed);
  EXPECT_EQ(SecItemAdd(item("a")), errSecAuthFailed);
  // The failed add stored nothing. The injected status is used up by then as well, so this lookup
  // gives its own answer and the next add succeeds where a stored item would have made it a
  // duplicate.
  EXPECT_EQ(SecItemCopyMatching(item("a"), nullptr), errSecItemNotFound);
  EXPECT_EQ(SecItemAdd(item("a")), errSecSuccess);
}

TEST_F(KeychainTest, MessagesForKnownStatusesOnly) {
  EXPECT_TRUE(SecCopyErrorMessageString(errSecItemNotFound));
  EXPECT_TRUE(SecCopyErrorMessageString(errSecDuplicateItem));
  EXPECT_EQ(SecCopyErrorMessageString(-12345), std::nullopt);
}

}  // namespace
