#pragma once
// What Drive in Finder setup needs of the host app, through one object the host
// supplies: the app-group container, the File Provider domain registry, the signed-in
// session, HTTP, this Mac's name and two persisted settings. Also the setup's own
// errors, the record of a key still to revoke, and the object store transport over
// the host.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VabeKit/Error.h"
#include "VabeKit/client/DriveHTTPTransport.h"
#include "VabeKit/service/GraphSend.h"

namespace VabeKit {

// A Drive key that may still have to be revoked. JSON: "orgId", "accessKeyId" and
// "actsAs" (left out when absent; null reads as absent).
struct DriveKeyRecord {
  std::string orgId;
  std::string accessKeyId;
  std::optional<std::string> actsAs;

  nlohmann::json toJSON() const;
  // Throws JSONShapeError.
  static DriveKeyRecord fromJSON(const nlohmann::json& value);

  bool operator==(const DriveKeyRecord&) const = default;
};

// Implemented by the host app only. Operations that reach the system or the network
// take the caller's stop token and may throw; the controller turns failures into the
// user's text.
class DriveFinderPlatform {
 public:
  struct Session {
    std::string accessToken;           // a token the service accepts now
    std::optional<std::string> orgId;  // the organization the session acts in
  };

  virtual ~DriveFinderPlatform() = default;

  // The app-group container shared with the extension.
  virtual std::filesystem::path containerURL() = 0;
  // Every File Provider domain registered for the app, in the registry's order.
  virtual std::vector<std::string> domainIdentifiers(std::stop_token token) = 0;
  virtual void addDomain(const std::string& identifier, const std::string& displayName, std::stop_token token) = 0;
  // Gives where Finder kept changes it had not uploaded yet, when it kept any.
  virtual std::optional<std::filesystem::path> removeDomain(const std::string& identifier, std::stop_token token) = 0;
  virtual Session currentSession(std::stop_token token) = 0;
  // Sends the request exactly as built; gives the answer whatever its status.
  virtual ServiceAnswer perform(const platform::URLRequest& request, std::stop_token token) = 0;
  virtual std::string machineName() = 0;

  // Persisted settings: the organization Drive in Finder is on for, and the keys whose
  // revocation is pending.
  virtual std::optional<std::string> driveOrgId() = 0;
  virtual void setDriveOrgId(const std::optional<std::string>& orgId) = 0;
  virtual std::vector<DriveKeyRecord> listedKeys() = 0;
  virtual void setListedKeys(const std::vector<DriveKeyRecord>& keys) = 0;
};

// The setup's own failures.
class DriveFinderError : public Error {
 public:
  enum class Kind { noContainer, noOrganization, keyLost };
  static DriveFinderError noContainer();     // "This build of Vabe has no app group for Drive in Finder."
  static DriveFinderError noOrganization();  // "Your Quillmere session has no organization; sign in again."
  static DriveFinderError keyLost();         // "Drive in Finder lost its key. Reset it in Vabe's Settings."
  Kind kind() const noexcept { return kind_; }
  bool operator==(const DriveFinderError& other) const { return kind_ == other.kind_; }

 private:
  DriveFinderError(Kind kind, std::string text) : Error(std::move(text)), kind_(kind) {}
  Kind kind_;
};

// A failure after a key was minted, when Finder would not give up a location: the key
// and folder stay, and turning on or off again finishes the work.
class DriveFinderKeptLocation : public Error {
 public:
  explicit DriveFinderKeptLocation(std::string cause)
      : Error(cause + " Finder kept a Quillmere location, so its key stays: turn Drive in Finder on or off to finish."),
        cause_(std::move(cause)) {}
  const std::string& cause() const noexcept { return cause_; }
  bool operator==(const DriveFinderKeptLocation& other) const { return cause_ == other.cause_; }

 private:
  std::string cause_;
};

// A failure after a key was minted and cleaned up, whose key could not be revoked.
class DriveFinderUndone : public Error {
 public:
  DriveFinderUndone(std::string cause, std::string unrevoked)
      : Error(cause + " " + unrevoked), cause_(std::move(cause)), unrevoked_(std::move(unrevoked)) {}
  const std::string& cause() const noexcept { return cause_; }
  const std::string& unrevoked() const noexcept { return unrevoked_; }
  bool operator==(const DriveFinderUndone& other) const {
    return cause_ == other.cause_ && unrevoked_ == other.unrevoked_;
  }

 private:
  std::string cause_;
  std::string unrevoked_;
};

// The object store client's transport over the host: the request goes to the
// platform's `perform` as built (a data body as its httpBody); the answer's headers are
// only its content type. The setup lists buckets and never downloads or uploads a file.
class DriveFinderTransport final : public DriveHTTPTransport {
 public:
  explicit DriveFinderTransport(DriveFinderPlatform& platform) : platform_(platform) {}
  DriveHTTPResponse send(const platform::URLRequest& request, const DriveHTTPBody& body, std::stop_token token) override;
  // Throws DriveS3Error::notImplemented("the app downloads no file").
  DriveHTTPResponse download(const platform::URLRequest& request, const std::filesystem::path& destination,
                             std::stop_token token) override;

 private:
  DriveFinderPlatform& platform_;
};

}  // namespace VabeKit
