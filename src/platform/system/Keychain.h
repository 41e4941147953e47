#pragma once
// Generic-password keychain items with the platform's add, copy-matching and delete
// calls, their query dictionaries and their statuses.
//
// No keychain service runs here: items live in this process's memory, shared by all
// threads, and vanish when the process ends. Tests can make the next call of an
// operation answer a status of their choosing (KeychainStandIn).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecDecode = -26275;
inline constexpr OSStatus errSecMissingEntitlement = -34018;

// A query or attribute dictionary: keys below, values a flag, a text or bytes.
using SecValue = std::variant<bool, std::string, std::vector<std::uint8_t>>;
using SecDictionary = std::map<std::string, SecValue>;

// Keys and the values they take.
inline constexpr char kSecClass[] = "class";                                   // text
inline constexpr char kSecClassGenericPassword[] = "genericPassword";
inline constexpr char kSecAttrService[] = "service";                           // text
inline constexpr char kSecAttrAccount[] = "account";                           // text
inline constexpr char kSecAttrAccessGroup[] = "accessGroup";                   // text
inline constexpr char kSecAttrLabel[] = "label";                               // text
inline constexpr char kSecAttrAccessible[] = "accessible";                     // text
inline constexpr char kSecAttrAccessibleAfterFirstUnlock[] = "afterFirstUnlock";
inline constexpr char kSecAttrAccessibleWhenUnlocked[] = "whenUnlocked";
inline constexpr char kSecUseDataProtectionKeychain[] = "useDataProtectionKeychain";  // flag
inline constexpr char kSecValueData[] = "valueData";                           // bytes
inline constexpr char kSecReturnData[] = "returnData";                         // flag
inline constexpr char kSecMatchLimit[] = "matchLimit";                         // text
inline constexpr char kSecMatchLimitOne[] = "one";
inline constexpr char kSecMatchLimitAll[] = "all";

// Adds one item. An item with the same class, service, account, access group and
// keychain exists already: errSecDuplicateItem.
OSStatus SecItemAdd(const SecDictionary& attributes);

// Finds the first item whose attributes equal those of the query. With kSecReturnData
// true, `result` (when given) receives its data. No match: errSecItemNotFound.
OSStatus SecItemCopyMatching(const SecDictionary& query, std::optional<std::vector<std::uint8_t>>* result);

// Deletes every item the query matches. No match: errSecItemNotFound.
OSStatus SecItemDelete(const SecDictionary& query);

// A sentence for a status, or none for a status this keychain does not know.
std::optional<std::string> SecCopyErrorMessageString(OSStatus status);

// Controls of the in-memory keychain, for tests.
struct KeychainStandIn {
  enum class Operation { add, copyMatching, deleteItem };
  // The next call of `operation` answers `status` and changes nothing; a status of
  // 0 for copyMatching answers success without data.
  static void failNext(Operation operation, OSStatus status);
  // Forgets every item and every pending failure.
  static void reset();
};

}  // namespace platform
