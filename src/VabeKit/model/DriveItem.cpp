#include "VabeKit/model/DriveItem.h"

#include "VabeKit/model/DriveText.h"

#include <string_view>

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

namespace {

// Whether `name` can be the last name of `path`: a file's path ends with "/" and
// its name (or is it), a folder's with "/" after that.
bool endsWithName(std::string_view path, std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  if (path.ends_with('/')) path.remove_suffix(1);
  return path == name || (path.ends_with(name) && path[path.size() - name.size() - 1] == '/');
}

}  // namespace

std::optional<std::pair<std::string, std::string>> DriveItem::placeFromMetadataVersion(const Data& version) {
  // An etag holds no line feed. A name may, as may the path that ends with it
  // (another program wrote the key): of the line feeds before the etag, the one
  // that parts a path from the name it ends with, the last such, parts them.
  const std::string text(version.begin(), version.end());
  const auto beforeTag = text.rfind('\n');
  if (beforeTag == std::string::npos || beforeTag == 0) return std::nullopt;
  const std::string_view place(text.data(), beforeTag);
  const auto last = place.rfind('\n');
  if (last == std::string_view::npos) return std::nullopt;
  auto split = last;
  for (auto at = last; at != std::string_view::npos; at = at == 0 ? std::string_view::npos : place.rfind('\n', at - 1)) {
    if (endsWithName(place.substr(0, at), place.substr(at + 1))) {
      split = at;
      break;
    }
  }
  return std::pair{std::string(place.substr(0, split)), std::string(place.substr(split + 1))};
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
