#include "VabeDrive/FileProviderItem.h"

#include "VabeKit/model/DriveItemMapper.h"

namespace VabeDrive {

using platform::FileProviderItemCapability::allowsDeleting;
using platform::FileProviderItemCapability::allowsReading;
using platform::FileProviderItemCapability::allowsRenaming;
using platform::FileProviderItemCapability::allowsReparenting;
using platform::FileProviderItemCapability::allowsWriting;

platform::FileProviderItemIdentifier itemIdentifierFor(const std::string& driveId) {
  return driveId == VabeKit::DriveItem::rootId ? platform::FileProviderContainer::root : driveId;
}

std::string driveIdFor(const platform::FileProviderItemIdentifier& identifier) {
  return identifier == platform::FileProviderContainer::root ? VabeKit::DriveItem::rootId : identifier;
}

platform::FileProviderItemIdentifier FileProviderItem::itemIdentifier() const { return itemIdentifierFor(item_.id); }

platform::FileProviderItemIdentifier FileProviderItem::parentItemIdentifier() const {
  return itemIdentifierFor(item_.parentId);
}

std::string FileProviderItem::filename() const {
  return item_.id == VabeKit::DriveItem::rootId ? rootFilename : item_.name;
}

std::optional<platform::UniformType> FileProviderItem::contentType() const {
  using platform::UniformType;
  if (item_.isFolder) return UniformType::folder();
  std::string_view extension = VabeKit::DriveItemMapper::splitExtension(item_.name).second;
  if (extension.starts_with('.')) extension.remove_prefix(1);
  if (!extension.empty()) {
    if (auto type = UniformType::withFilenameExtension(extension, UniformType::data())) return type;
  }
  if (item_.mimeType) {
    if (auto type = UniformType::withMIMEType(*item_.mimeType, UniformType::data())) return type;
  }
  return UniformType::data();
}

std::optional<platform::FileProviderItemVersion> FileProviderItem::itemVersion() const {
  return platform::FileProviderItemVersion{item_.contentVersion(), item_.metadataVersion()};
}

std::optional<platform::FileProviderItemCapabilities> FileProviderItem::capabilities() const {
  if (item_.id == VabeKit::DriveItem::rootId) return allowsReading | allowsWriting;
  return allowsReading | allowsWriting | allowsReparenting | allowsRenaming | allowsDeleting;
}

}  // namespace VabeDrive
