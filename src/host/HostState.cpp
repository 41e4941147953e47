#include "host/HostState.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "VabeKit/JSONShape.h"
#include "VabeKit/model/DriveText.h"
#include "platform/posix/OwnerOnlyFiles.h"

namespace host {

HostState HostState::loadFrom(const std::filesystem::path& file) {
  HostState state;
  const auto bytes = platform::readFileIfPresent(file);
  if (!bytes) return state;
  const auto json = VabeKit::parseJSONObject(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (json) {
    const auto anchor = json->find("anchor");
    if (anchor != json->end() && anchor->is_string()) {
      const auto& text = anchor->get_ref<const std::string&>();
      state.anchor = platform::FileProviderSyncAnchor(text.begin(), text.end());
    }
  }
  return state;
}

void HostState::saveTo(const std::filesystem::path& file) const {
  nlohmann::json json = nlohmann::json::object();
  if (anchor) {
    // The engine's anchors are JSON text; anything else would not be accepted back anyway.
    json["anchor"] = VabeKit::DriveText::repairUtf8(
        std::string_view(reinterpret_cast<const char*>(anchor->data()), anchor->size()));
  }
  const std::string text = json.dump(2) + "\n";
  platform::writeFileAtomicallyOwnerOnly(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), file);
}

}  // namespace host
