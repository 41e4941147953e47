/*
 * Keeps one secret per device id in the keychain. Storing deletes the old item and then adds a new
 * one; reading searches for that item. All three calls start from itemOf, so they agree on which
 * item is meant, and a status that is neither success nor "not found" becomes a
 * DeviceCredentialError.
 */
#include "app/DeviceCredential.h"

#include "VabeKit/service/Pairing.h"
#include "platform/system/Keychain.h"

namespace app {
namespace {

platform::SecDictionary itemOf(const std::string& deviceId) {
  return {{platform::kSecClass, std::string(platform::kSecClassGenericPassword)},
          {platform::kSecAttrService, std::string(VabeKit::Pairing::keychainService)},
          {platform::kSecAttrAccount, deviceId}};
}

// Only builds the error; callers throw it. A status without a system message is shown by its
// number.
DeviceCredentialError failure(const char* what, platform::OSStatus status) {
  return DeviceCredentialError(std::string(what) + ": " +
                               platform::SecCopyErrorMessageString(status).value_or("keychain status " + std::to_string(status)));
}

}  // namespace

void storeDeviceCredential(const std::string& deviceId, const std::string& credential) {
  const auto deleted = platform::SecItemDelete(itemOf(deviceId));
  // Finding nothing to delete is the normal case on a first store.
  if (deleted != platform::errSecSuccess && deleted != platform::errSecItemNotFound)
    throw failure("The device credential could not be replaced", deleted);
  auto attributes = itemOf(deviceId);
  // The label is added here and not in itemOf, where it would narrow the delete and the search as
  // well.
  attributes[platform::kSecAttrLabel] = std::string(VabeKit::Pairing::keychainLabel);
  attributes[platform::kSecValueData] = std::vector<std::uint8_t>(credential.begin(), credential.end());
  if (const auto added = platform::SecItemAdd(attributes); added != platform::errSecSuccess)
    throw failure("The device credential could not be stored", added);
}

std::optional<std::string> deviceCredential(const std::string& deviceId) {
  auto query = itemOf(deviceId);
  query[platform::kSecReturnData] = true;
  query[platform::kSecMatchLimit] = std::string(platform::kSecMatchLimitOne);
  std::optional<std::vector<std::uint8_t>> data;
  const auto status = platform::SecItemCopyMatching(query, &data);
  if (status == platform::errSecItemNotFound) return std::nullopt;
  if (status != platform::errSecSuccess) throw failure("The device credential could not be read", status);
  // A match that brings no data counts as no credential.
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

}  // namespace app
