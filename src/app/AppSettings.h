#pragma once
// The app's own persisted settings, in an owner-only JSON file of the configuration
// folder ("vabe-app.json"): the organization Drive in Finder is on for ("driveOrgId")
// and the Drive keys whose revocation is pending ("driveListedKeys"). Keys the app does
// not know are kept as they are.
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

  // Reading: a missing file holds nothing; one that cannot be read or decoded throws
  // (std::filesystem::filesystem_error, VabeKit::JSONShapeError): nothing is thrown away.
  std::optional<std::string> driveOrgId() const;
  std::vector<VabeKit::DriveKeyRecord> listedKeys() const;
  // Writing replaces the file atomically, 0600, its folder made 0700.
  void setDriveOrgId(const std::optional<std::string>& orgId) const;
  void setListedKeys(const std::vector<VabeKit::DriveKeyRecord>& keys) const;

 private:
  nlohmann::json load() const;
  void save(const nlohmann::json& settings) const;
  std::filesystem::path file_;
};

}  // namespace app
