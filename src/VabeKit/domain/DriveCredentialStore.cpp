/*
 * Stores, loads and deletes an organization's S3 key as JSON, in a file or in a keychain item.
 * Both stores encode and decode through DriveDomainJSON and hand it a phrase naming the place, so
 * an error tells which file or item is at fault. Neither caches anything: the path or the keychain
 * query is derived from the domain on each call.
 */
#include "VabeKit/domain/DriveCredentialStore.h"

#include "VabeKit/domain/DriveDomain.h"
#include "platform/posix/OwnerOnlyFiles.h"

namespace VabeKit {
namespace fs = std::filesystem;

// MARK: - File store

std::optional<DriveS3Credentials> DriveFileCredentialStore::load(const std::string& domain) const {
  fs::path file = DriveDomainFiles(container, domain).credential();
  auto bytes = platform::readFileIfPresent(file);
  if (!bytes) return std::nullopt;
  return DriveDomainJSON::decode<DriveS3Credentials>(*bytes, DriveDomainJSON::sourceOfFile(file));
}

void DriveFileCredentialStore::save(const DriveS3Credentials& credentials, const std::string& domain) const {
  fs::path file = DriveDomainFiles(container, domain).credential();
  // Encoding comes before the write, so credentials that cannot be encoded leave the stored file
  // untouched.
  Data bytes = DriveDomainJSON::encode(nlohmann::json(credentials), DriveDomainJSON::sourceOfFile(file));
  DriveDomainFiles::writeOwnerOnly(bytes, file);
}

void DriveFileCredentialStore::remove(const std::string& domain) const {
  // std::filesystem::remove returns false for a missing file and throws for other failures, which
  // gives the behaviour the interface asks for.
  fs::remove(DriveDomainFiles(container, domain).credential());
}

// MARK: - Keychain store

namespace {

// Without a message for the status, -50 reads "keychain error (-50)".
std::string describe(platform::OSStatus status) {
  auto message = platform::SecCopyErrorMessageString(status);
  return message.value_or("keychain error") + " (" + std::to_string(status) + ")";
}

std::string sourceOfItem(const std::string& domain) {
  return "the keychain item \"" + std::string(DriveKeychainCredentialStore::service) + "\" of \"" + domain + "\"";
}

}  // namespace

DriveKeychainCredentialStore::Failure::Failure(platform::OSStatus status) : Error(describe(status)), status_(status) {}

// Shared by load, save and remove, so all three address the same item; a change here makes items
// stored earlier unfindable.
platform::SecDictionary DriveKeychainCredentialStore::query(const std::string& domain) const {
  return {
      {platform::kSecClass, std::string(platform::kSecClassGenericPassword)},
      {platform::kSecAttrService, std::string(service)},
      {platform::kSecAttrAccount, domain},
      {platform::kSecAttrAccessGroup, accessGroup},
      {platform::kSecUseDataProtectionKeychain, true},
  };
}

std::optional<DriveS3Credentials> DriveKeychainCredentialStore::load(const std::string& domain) const {
  auto search = query(domain);
  search[platform::kSecReturnData] = true;
  search[platform::kSecMatchLimit] = std::string(platform::kSecMatchLimitOne);
  std::optional<std::vector<std::uint8_t>> data;
  platform::OSStatus status = platform::SecItemCopyMatching(search, &data);
  if (status == platform::errSecItemNotFound) return std::nullopt;
  // Success without data is refused as well, because the decode below dereferences `data`.
  if (status != platform::errSecSuccess || !data) throw Failure(status);
  return DriveDomainJSON::decode<DriveS3Credentials>(*data, sourceOfItem(domain));
}

void DriveKeychainCredentialStore::save(const DriveS3Credentials& credentials, const std::string& domain) const {
  // Encoded before the old item goes, so that credentials that cannot be stored cost
  // nothing that was stored.
  Data data = DriveDomainJSON::encode(nlohmann::json(credentials), sourceOfItem(domain));
  // The delete runs on the bare query, so it matches the old item whatever its data or label.
  // Value, accessibility and label join afterwards, for the add alone. The old item has to go
  // first, as the keychain refuses to add a duplicate.
  auto item = query(domain);
  platform::OSStatus status = platform::SecItemDelete(item);
  if (status != platform::errSecSuccess && status != platform::errSecItemNotFound) throw Failure(status);
  item[platform::kSecValueData] = std::move(data);
  // Readable from the first unlock after a start, also while the device is locked again later.
  item[platform::kSecAttrAccessible] = std::string(platform::kSecAttrAccessibleAfterFirstUnlock);
  item[platform::kSecAttrLabel] = std::string(label);
  status = platform::SecItemAdd(item);
  if (status != platform::errSecSuccess) throw Failure(status);
}

void DriveKeychainCredentialStore::remove(const std::string& domain) const {
  platform::OSStatus status = platform::SecItemDelete(query(domain));
  if (status != platform::errSecSuccess && status != platform::errSecItemNotFound) throw Failure(status);
}

// MARK: - The store in use

std::unique_ptr<DriveCredentialStore> DriveCredentialStores::shipped(const fs::path& container) {
  return std::make_unique<DriveFileCredentialStore>(container);
}

}  // namespace VabeKit
