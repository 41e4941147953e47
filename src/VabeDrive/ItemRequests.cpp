#include "VabeDrive/ItemRequests.h"

#include <system_error>

#include "VabeDrive/FileProviderItem.h"
#include "VabeKit/model/DriveText.h"

namespace VabeDrive::ItemRequests {

using platform::UniformType;
using VabeKit::DriveSync;

DriveSync::NewItem newItemFor(const platform::FileProviderItemProtocol& itemTemplate,
                              const std::optional<std::filesystem::path>& contents) {
  const UniformType type = itemTemplate.contentType().value_or(UniformType::data());
  const bool isFolder = type.conformsTo(UniformType::folder());
  bool isPackage = false;
  if (!isFolder) {
    std::error_code ignored;
    isPackage = type.conformsTo(UniformType::package()) || (contents && std::filesystem::is_directory(*contents, ignored));
  }
  return DriveSync::NewItem{
      .parentId = driveIdFor(itemTemplate.parentItemIdentifier()),
      .name = itemTemplate.filename(),
      .isFolder = isFolder,
      .mimeType = type.preferredMIMEType(),
      .isPackage = isPackage,
  };
}

bool isReimport(const DriveSync::NewItem& item, const std::optional<std::filesystem::path>& contents,
                platform::FileProviderCreateItemOptions options) {
  return (options & platform::FileProviderCreateItemOption::mayAlreadyExist) != 0 && !item.isFolder && !contents;
}

bool mayAdopt(const VabeKit::DriveItem& occupant, const DriveSync::NewItem& item,
              platform::FileProviderCreateItemOptions options) {
  return (options & platform::FileProviderCreateItemOption::mayAlreadyExist) != 0 &&
         VabeKit::DriveText::equivalent(occupant.name, item.name) && occupant.isFolder == item.isFolder;
}

DriveSync::Change changeFor(const platform::FileProviderItemProtocol& item,
                            platform::FileProviderItemFields changedFields,
                            const std::optional<std::filesystem::path>& contents) {
  namespace Field = platform::FileProviderItemField;
  DriveSync::Change change;
  if (changedFields & Field::contents) {
    change.contents = contents;
    if (auto type = item.contentType()) change.mimeType = type->preferredMIMEType();
  }
  if (changedFields & Field::filename) change.name = item.filename();
  if (changedFields & Field::parentItemIdentifier) change.parentId = driveIdFor(item.parentItemIdentifier());
  return change;
}

std::optional<std::string> baseEtag(const platform::FileProviderItemVersion& baseVersion) {
  return VabeKit::DriveItem::etagFromContentVersion(baseVersion.contentVersion);
}

std::int64_t totalFor(const platform::FileProviderItemProtocol& item) { return item.documentSize().value_or(1); }

}  // namespace VabeDrive::ItemRequests
