#include "VabeKit/model/DriveItem.h"

#include <algorithm>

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

bool DriveItem::standsWhereVersionSaw(const Data& version) const {
  const std::size_t place = path.size() + name.size() + 2;
  if (version.size() < place) return false;
  const Data now = metadataVersion();
  return std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(place), version.begin());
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
