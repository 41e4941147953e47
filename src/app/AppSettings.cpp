#include "app/AppSettings.h"

#include "VabeKit/JSONShape.h"
#include "platform/posix/OwnerOnlyFiles.h"

namespace app {

nlohmann::json AppSettings::load() const {
  const auto bytes = platform::readFileIfPresent(file_);
  if (!bytes) return nlohmann::json::object();
  auto value = VabeKit::parseJSON(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!value.is_object()) throw VabeKit::JSONShapeError(VabeKit::JSONShapeError::Kind::notAnObject, "");
  return value;
}

void AppSettings::save(const nlohmann::json& settings) const {
  const std::string text = settings.dump(2) + "\n";
  platform::createDirectoriesOwnerOnly(file_.parent_path());
  platform::writeFileAtomicallyOwnerOnly(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), file_);
}

std::optional<std::string> AppSettings::driveOrgId() const { return VabeKit::optional<std::string>(load(), "driveOrgId"); }

std::vector<VabeKit::DriveKeyRecord> AppSettings::listedKeys() const {
  const auto settings = load();
  const auto list = settings.find("driveListedKeys");
  if (list == settings.end() || list->is_null()) return {};
  return VabeKit::everyElement(*list, "driveListedKeys", [](const nlohmann::json& entry) { return VabeKit::DriveKeyRecord::fromJSON(entry); });
}

void AppSettings::setDriveOrgId(const std::optional<std::string>& orgId) const {
  auto settings = load();
  if (orgId) settings["driveOrgId"] = *orgId;
  else settings.erase("driveOrgId");
  save(settings);
}

void AppSettings::setListedKeys(const std::vector<VabeKit::DriveKeyRecord>& keys) const {
  auto settings = load();
  nlohmann::json list = nlohmann::json::array();
  for (const auto& key : keys) list.push_back(key.toJSON());
  settings["driveListedKeys"] = std::move(list);
  save(settings);
}

}  // namespace app
