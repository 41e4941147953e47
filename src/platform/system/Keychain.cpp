/*
 * Keeps password items in one process-wide list and answers add, find and delete calls against it.
 * Each call first turns its dictionary into a Parsed, then takes the lock, then gives a queued
 * test status if there is one, and only after that looks at the items. A malformed dictionary is
 * therefore refused without using up a queued status, which stays for the next well-formed call of
 * that operation. Items and queues share one mutex, so taking a status or checking and changing
 * the list is a single step to other threads.
 */
#include "platform/system/Keychain.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace platform {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A stored item has no notion of an attribute left out: SecItemAdd fills the gaps with "" or, for
// `accessible`, with a default.
struct Item {
  std::string service, account, accessGroup, label, accessible;
  bool dataProtection = false;
  Bytes data;
};

// A dictionary checked against the keys each call accepts.
struct Parsed {
  // None means that the dictionary did not name the attribute, which is not the same as naming it
  // "": in a query the first fits any item, the second only items whose attribute is empty.
  std::optional<std::string> service, account, accessGroup, label, accessible, matchLimit;
  bool dataProtection = false;
  bool returnData = false;
  std::optional<Bytes> data;
};

struct Keychain {
  std::mutex lock;
  std::vector<Item> items;
  std::map<KeychainStandIn::Operation, std::deque<OSStatus>> injected;

  // Under the lock: the injected answer for this call, if a test left one.
  std::optional<OSStatus> takeInjected(KeychainStandIn::Operation operation) {
    // Statuses wait in a queue for each operation and leave in the order they came. An emptied
    // queue stays in the map, hence the second test.
    auto found = injected.find(operation);
    if (found == injected.end() || found->second.empty()) return std::nullopt;
    OSStatus status = found->second.front();
    found->second.pop_front();
    return status;
  }
};

// Built on the first call; the language runs this initialization once even when several threads
// arrive together.
Keychain& keychain() {
  static Keychain shared;
  return shared;
}

// Copies only when the variant holds exactly a T and leaves `into` alone otherwise; parse() turns
// the false into errSecParam.
template <class T>
bool take(const SecValue& value, std::optional<T>& into) {
  if (auto typed = std::get_if<T>(&value)) {
    into = *typed;
    return true;
  }
  return false;
}

bool takeFlag(const SecValue& value, bool& into) {
  if (auto flag = std::get_if<bool>(&value)) {
    into = *flag;
    return true;
  }
  return false;
}

// errSecSuccess when every key is known and holds the right kind of value, and the
// class is a generic password.
OSStatus parse(const SecDictionary& dictionary, Parsed& out) {
  std::optional<std::string> itemClass;
  for (const auto& [key, value] : dictionary) {
    // Stays false for an unknown key as well as for a value of the wrong kind, so the one test
    // below refuses both.
    bool ok = false;
    if (key == kSecClass) ok = take(value, itemClass);
    else if (key == kSecAttrService) ok = take(value, out.service);
    else if (key == kSecAttrAccount) ok = take(value, out.account);
    else if (key == kSecAttrAccessGroup) ok = take(value, out.accessGroup);
    else if (key == kSecAttrLabel) ok = take(value, out.label);
    else if (key == kSecAttrAccessible) ok = take(value, out.accessible);
    else if (key == kSecMatchLimit) ok = take(value, out.matchLimit);
    else if (key == kSecValueData) ok = take(value, out.data);
    else if (key == kSecUseDataProtectionKeychain) ok = takeFlag(value, out.dataProtection);
    else if (key == kSecReturnData) ok = takeFlag(value, out.returnData);
    if (!ok) return errSecParam;
  }
  // A missing class is a bad parameter; a class that is present but of another kind is answered as
  // unimplemented.
  if (!itemClass) return errSecParam;
  if (*itemClass != kSecClassGenericPassword) return errSecUnimplemented;
  if (out.matchLimit && *out.matchLimit != kSecMatchLimitOne && *out.matchLimit != kSecMatchLimitAll)
    return errSecParam;
  return errSecSuccess;
}

// An attribute the query leaves out fits every item, but dataProtection is always compared, with
// absent read as false: an item added with the flag is found only by a query that sets it too.
bool matches(const Item& item, const Parsed& query) {
  auto same = [](const std::optional<std::string>& wanted, const std::string& have) {
    return !wanted || *wanted == have;
  };
  return item.dataProtection == query.dataProtection && same(query.service, item.service) &&
         same(query.account, item.account) && same(query.accessGroup, item.accessGroup) &&
         same(query.label, item.label) && same(query.accessible, item.accessible);
}

}  // namespace

OSStatus SecItemAdd(const SecDictionary& attributes) {
  Parsed wanted;
  if (OSStatus status = parse(attributes, wanted); status != errSecSuccess) return status;
  Item item{wanted.service.value_or(""),
            wanted.account.value_or(""),
            wanted.accessGroup.value_or(""),
            wanted.label.value_or(""),
            wanted.accessible.value_or(kSecAttrAccessibleWhenUnlocked),
            wanted.dataProtection,
            wanted.data.value_or(Bytes{})};
  Keychain& shared = keychain();
  std::lock_guard guard(shared.lock);
  if (auto injected = shared.takeInjected(KeychainStandIn::Operation::add)) return *injected;
  // Label, accessible and data are no part of an item's identity. A second add with the same
  // service and account but other data is refused, and the first data stays.
  bool duplicate = std::any_of(shared.items.begin(), shared.items.end(), [&](const Item& have) {
    return have.service == item.service && have.account == item.account &&
           have.accessGroup == item.accessGroup && have.dataProtection == item.dataProtection;
  });
  if (duplicate) return errSecDuplicateItem;
  shared.items.push_back(std::move(item));
  return errSecSuccess;
}

OSStatus SecItemCopyMatching(const SecDictionary& query, std::optional<std::vector<std::uint8_t>>* result) {
  // Cleared before any check, so that a call that fails cannot leave data of an earlier one with
  // the caller.
  if (result) result->reset();
  Parsed wanted;
  if (OSStatus status = parse(query, wanted); status != errSecSuccess) return status;
  // Data is something to store, not to search by, so a query that carries it is refused.
  if (wanted.data) return errSecParam;
  // Many items' data would need a list as the result, which nothing here asks for.
  if (wanted.returnData && wanted.matchLimit == std::string(kSecMatchLimitAll)) return errSecUnimplemented;
  Keychain& shared = keychain();
  std::lock_guard guard(shared.lock);
  if (auto injected = shared.takeInjected(KeychainStandIn::Operation::copyMatching)) return *injected;
  auto found = std::find_if(shared.items.begin(), shared.items.end(),
                            [&](const Item& item) { return matches(item, wanted); });
  if (found == shared.items.end()) return errSecItemNotFound;
  // Without kSecReturnData the status alone tells whether an item exists, and `result` stays none.
  if (wanted.returnData && result) *result = found->data;
  return errSecSuccess;
}

OSStatus SecItemDelete(const SecDictionary& query) {
  Parsed wanted;
  if (OSStatus status = parse(query, wanted); status != errSecSuccess) return status;
  // A delete neither compares data nor hands any back, so a query with either is refused before
  // anything is removed.
  if (wanted.data || wanted.returnData) return errSecParam;
  Keychain& shared = keychain();
  std::lock_guard guard(shared.lock);
  if (auto injected = shared.takeInjected(KeychainStandIn::Operation::deleteItem)) return *injected;
  // Every match goes at once: a query with nothing but the class removes all items whose
  // dataProtection is false.
  auto removed = std::erase_if(shared.items, [&](const Item& item) { return matches(item, wanted); });
  return removed > 0 ? errSecSuccess : errSecItemNotFound;
}

std::optional<std::string> SecCopyErrorMessageString(OSStatus status) {
  switch (status) {
    case errSecSuccess: return "No error.";
    case errSecUnimplemented: return "This keychain operation is not implemented.";
    case errSecParam: return "A parameter passed to the keychain is not valid.";
    case errSecAllocate: return "The keychain could not allocate memory.";
    case errSecNotAvailable: return "No keychain is available.";
    case errSecAuthFailed: return "The keychain could not authenticate the user.";
    case errSecDuplicateItem: return "The item already exists in the keychain.";
    case errSecItemNotFound: return "The item could not be found in the keychain.";
    case errSecInteractionNotAllowed: return "The keychain does not allow user interaction now.";
    case errSecDecode: return "The keychain could not decode the data.";
    case errSecMissingEntitlement: return "A required keychain entitlement is missing.";
    default: return std::nullopt;
  }
}

void KeychainStandIn::failNext(Operation operation, OSStatus status) {
  Keychain& shared = keychain();
  std::lock_guard guard(shared.lock);
  // Repeated calls add up: two statuses queued for add answer the next two well-formed adds, in
  // that order.
  shared.injected[operation].push_back(status);
}

void KeychainStandIn::reset() {
  Keychain& shared = keychain();
  std::lock_guard guard(shared.lock);
  shared.items.clear();
  shared.injected.clear();
}

}  // namespace platform
