#pragma once
// The app's own persisted settings, in an owner-only JSON file of the configuration
// folder ("vabe-app.json"): the organization Drive in Finder is on for ("driveOrgId")
// , the Drive keys whose revocation is pending ("driveListedKeys"), and the email
// sign-in learned for the signed-in user ("signedInUser"), which the session's token does
// not hold. Keys the app does not know are kept as they are.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VabeKit/finder/DriveFinderPlatform.h"

namespace app {

class AppSettings {
 public:
  explicit AppSettings(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const noexcept { return file_; }

  // Reading: a missing file holds nothing. A file that cannot be read, or whose
  // settings do not decode, throws AppFileError naming it; it is never written over,
  // so nothing is thrown away.
  std::optional<std::string> driveOrgId() const;
  std::vector<VabeKit::DriveKeyRecord> listedKeys() const;
  // Writing replaces the file atomically, 0600, its folder made 0700.
  void setDriveOrgId(const std::optional<std::string>& orgId) const;
  void setListedKeys(const std::vector<VabeKit::DriveKeyRecord>& keys) const;
  // A file that cannot be read is renamed beside itself, so the keys it listed stay
  // there for the user to see; gives the note that says so. Throws AppFileError when it
  // cannot be moved.
  std::optional<std::string> setAsideIfUnreadable() const;

  // The email sign-in learned for the user the token names as `subject` (none: a token
  // without one); none when another user signed in since, or the file cannot be read:
  // it only names the user, so it never fails.
  std::optional<std::string> emailOf(const std::optional<std::string>& subject) const noexcept;
  // Remembers `email` for `subject`; no email forgets it. Throws as the writers above.
  void setSignedInUser(const std::optional<std::string>& subject, const std::optional<std::string>& email) const;

 private:
  struct Contents {
    nlohmann::json settings;
    std::optional<std::string> driveOrgId;
    std::vector<VabeKit::DriveKeyRecord> listedKeys;
  };
  // The whole file, every setting the app knows checked.
  Contents load() const;
  void save(const nlohmann::json& settings) const;
  std::filesystem::path file_;
};

}  // namespace app
