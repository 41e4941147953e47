#pragma once
// Where an organization's Drive key (S3 key id and secret) is kept: credential.json
// in the organization's container folder (the store in use), or a keychain item.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VabeKit/client/DriveS3Credentials.h"
#include "VabeKit/Error.h"
#include "platform/system/Keychain.h"

namespace VabeKit {

// One key per organization; `domain` is always the organization id.
class DriveCredentialStore {
 public:
  virtual ~DriveCredentialStore() = default;
  // None when no key is stored; throws when a stored key cannot be read.
  virtual std::optional<DriveS3Credentials> load(const std::string& domain) const = 0;
  // Replaces any key stored before.
  virtual void save(const DriveS3Credentials& credentials, const std::string& domain) const = 0;
  // Nothing stored is not an error.
  virtual void remove(const std::string& domain) const = 0;
};

// credential.json (compact JSON, mode 0600) in DriveDomainFiles(container, domain).
// load throws std::filesystem::filesystem_error when the file cannot be read and
// DriveDomainDataError when it does not decode; save and remove throw the file
// system's error.
class DriveFileCredentialStore final : public DriveCredentialStore {
 public:
  explicit DriveFileCredentialStore(std::filesystem::path container) : container(std::move(container)) {}

  std::optional<DriveS3Credentials> load(const std::string& domain) const override;
  void save(const DriveS3Credentials& credentials, const std::string& domain) const override;
  void remove(const std::string& domain) const override;

  std::filesystem::path container;  // the app-group container
};

// A generic-password item of the data-protection keychain per organization: service
// "io.quillmere.vabe.drive", account the organization id, data the credentials' JSON.
// A failing save after its delete step leaves no key stored.
class DriveKeychainCredentialStore final : public DriveCredentialStore {
 public:
  static constexpr std::string_view service = "io.quillmere.vabe.drive";
  static constexpr std::string_view label = "Quillmere Drive in Finder";

  // A keychain status other than success (and other than not-found where that means
  // "nothing stored"). Text: the keychain's message for the status, or "keychain
  // error", then the status in parentheses.
  class Failure : public Error {
   public:
    explicit Failure(platform::OSStatus status);
    platform::OSStatus status() const { return status_; }
    bool operator==(const Failure& other) const { return status_ == other.status_; }

   private:
    platform::OSStatus status_;
  };

  explicit DriveKeychainCredentialStore(std::string accessGroup) : accessGroup(std::move(accessGroup)) {}

  // What finds the organization's item: class, service, account, access group and
  // the data-protection keychain.
  platform::SecDictionary query(const std::string& domain) const;

  // Throws Failure, or DriveDomainDataError when the item's data does not decode.
  std::optional<DriveS3Credentials> load(const std::string& domain) const override;
  // Throws Failure, or DriveDomainDataError when the credentials cannot be encoded.
  void save(const DriveS3Credentials& credentials, const std::string& domain) const override;
  // Throws Failure.
  void remove(const std::string& domain) const override;

  std::string accessGroup;
};

namespace DriveCredentialStores {
// The store the app and the extension use: the file store over `container`.
std::unique_ptr<DriveCredentialStore> shipped(const std::filesystem::path& container);
}  // namespace DriveCredentialStores

}  // namespace VabeKit
