#include "VabeKit/model/DriveItem.h"

#include "VabeKit/model/DriveText.h"

namespace VabeKit {

const DriveItem& DriveItem::root() {
  static const DriveItem instance{.isFolder = true};
  return instance;
}

Data DriveItem::contentVersion() const { return etag ? dataFromString(*etag) : Data{}; }

Data DriveItem::metadataVersion() const {
  Data out;
  const std::string_view tag = etag ? std::string_view(*etag) : std::string_view();
  out.reserve(path.size() + name.size() + tag.size() + 2);
  out.insert(out.end(), path.begin(), path.end());
  out.push_back('\n');
  out.insert(out.end(), name.begin(), name.end());
  out.push_back('\n');
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

std::optional<std::pair<std::string, std::string>> DriveItem::placeFromMetadataVersion(const Data& version) {
  // An etag holds no line feed, and neither does a name; a path may.
  const std::string text(version.begin(), version.end());
  const auto beforeTag = text.rfind('\n');
  if (beforeTag == std::string::npos || beforeTag == 0) return std::nullopt;
  const auto beforeName = text.rfind('\n', beforeTag - 1);
  if (beforeName == std::string::npos) return std::nullopt;
  return std::pair{text.substr(0, beforeName), text.substr(beforeName + 1, beforeTag - beforeName - 1)};
}

std::optional<std::string> DriveItem::etagFromContentVersion(const Data& contentVersion) {
  if (contentVersion.empty()) return std::nullopt;
  std::string tag = DriveText::repairUtf8(
      std::string_view(reinterpret_cast<const char*>(contentVersion.data()), contentVersion.size()));
  return tag;
}

DriveObject DriveObject::at(std::string otherPath) const {
  DriveObject copy = *this;
  copy.path = std::move(otherPath);
  return copy;
}

}  // namespace VabeKit
