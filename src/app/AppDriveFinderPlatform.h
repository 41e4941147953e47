#pragma once
// The host app's platform object for Drive in Finder on Linux: the app-group container,
// the domain registry file that vabe-drive-host reads, the session from token.json
// (refreshed when needed), requests over libcurl, this machine's name, and the app's
// settings file.
#include <filesystem>
#include <functional>

#include "VabeKit/finder/DriveFinderPlatform.h"
#include "VabeKit/service/SessionEnvironment.h"
#include "app/AppSettings.h"
#include "platform/foundation/Date.h"

namespace app {

class AppDriveFinderPlatform final : public VabeKit::DriveFinderPlatform {
 public:
  struct Settings {
    VabeKit::QuillmereEnvironment environment;
    std::filesystem::path tokenFile;     // the session (VabePaths::token)
    std::filesystem::path settingsFile;  // the app's settings
    VabeKit::SendOperation send;
    std::function<platform::Date()> now = [] { return platform::now(); };
    // Whether the container is made when it is missing: a command that only
    // reads (drive status) makes nothing, and names a container that is not there.
    bool makesContainer = true;
  };

  explicit AppDriveFinderPlatform(Settings settings);
  const Settings& settings() const noexcept { return settings_; }
  const AppSettings& appSettings() const noexcept { return appSettings_; }

  // A domain registry that cannot be read is renamed beside itself, which leaves no
  // domain registered; gives the note that says so. None without a container or with a
  // readable registry. Throws AppFileError when the file cannot be moved.
  std::optional<std::string> setAsideUnreadableRegistry();

  // Throws VabeKit::DriveFinderError::noContainer when no container can be found or made;
  // VabeKit::DriveContainerMissing when it is not there and is not to be made.
  std::filesystem::path containerURL() override;
  // The registry's operations throw AppFileError when its file cannot be read.
  std::vector<std::string> domainIdentifiers(std::stop_token token) override;
  void addDomain(const std::string& identifier, const std::string& displayName, std::stop_token token) override;
  // A removed domain leaves nothing behind: what the host kept for it (its anchor file)
  // goes too. Finder keeps no unsent changes here, so no place is given.
  std::optional<std::filesystem::path> removeDomain(const std::string& identifier, std::stop_token token) override;
  Session currentSession(std::stop_token token) override;
  VabeKit::ServiceAnswer perform(const platform::URLRequest& request, std::stop_token token) override;
  std::string machineName() override;
  std::optional<std::string> driveOrgId() override;
  void setDriveOrgId(const std::optional<std::string>& orgId) override;
  std::vector<VabeKit::DriveKeyRecord> listedKeys() override;
  void setListedKeys(const std::vector<VabeKit::DriveKeyRecord>& keys) override;

 private:
  Settings settings_;
  AppSettings appSettings_;
};

}  // namespace app
