#pragma once
// The item templates the host hands the extension, filled in as the system
// fills them for a file or folder it creates, and for new contents it writes.
#include <cstdint>
#include <optional>
#include <string>

#include "host/DriveHost.h"
#include "platform/fileprovider/FileProviderItemTemplate.h"

namespace host {

// A new file named `name` in the folder `parent`, of `size` bytes when known;
// its type follows from the name.
platform::FileProviderItemTemplate newFileTemplate(const platform::FileProviderItemIdentifier& parent,
                                                   const std::string& name, std::optional<std::int64_t> size);
// A new folder named `name` in the folder `parent`.
platform::FileProviderItemTemplate newFolderTemplate(const platform::FileProviderItemIdentifier& parent,
                                                     const std::string& name);
// `existing` as it stands, with new contents of `size` bytes.
platform::FileProviderItemTemplate editedFileTemplate(const DriveHost::Item& existing,
                                                      std::optional<std::int64_t> size);

}  // namespace host
