#pragma once
// How the system's create and modify requests read as engine requests: what
// kind of item a template stands for, which changed fields the engine hears
// of, and which base version a write is made on.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "VabeKit/model/DriveItem.h"
#include "VabeKit/sync/DriveSync.h"
#include "platform/fileprovider/FileProviderTypes.h"

namespace VabeDrive::ItemRequests {

// The item to create. A folder is any type conforming to the folder type; a
// package is a type conforming to the package type, or contents that are a
// directory on disk. The MIME type is the type's preferred one.
VabeKit::DriveSync::NewItem newItemFor(const platform::FileProviderItemProtocol& itemTemplate,
                                       const std::optional<std::filesystem::path>& contents);

// A create that only re-imports what the provider already keeps: the system
// says it may exist, and sends neither a folder nor contents.
bool isReimport(const VabeKit::DriveSync::NewItem& item, const std::optional<std::filesystem::path>& contents,
                platform::FileProviderCreateItemOptions options);

// A create that met `occupant` under its name takes it over when the system
// said the item may exist, and the names (canonically) and kinds agree.
bool mayAdopt(const VabeKit::DriveItem& occupant, const VabeKit::DriveSync::NewItem& item,
              platform::FileProviderCreateItemOptions options);

// The contents, name and parent the changed fields name; every other field
// (dates, tags, extended attributes) means nothing to the Drive.
VabeKit::DriveSync::Change changeFor(const platform::FileProviderItemProtocol& item,
                                     platform::FileProviderItemFields changedFields,
                                     const std::optional<std::filesystem::path>& contents);

// The etag a write or deletion is made on, from the version the system holds.
std::optional<std::string> baseEtag(const platform::FileProviderItemVersion& baseVersion);

// A progress total: the item's size when it says, else one unit.
std::int64_t totalFor(const platform::FileProviderItemProtocol& item);

}  // namespace VabeDrive::ItemRequests
