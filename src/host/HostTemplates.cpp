#include "host/HostTemplates.h"

#include "host/HostPaths.h"

namespace host {

using platform::FileProviderItemTemplate;

FileProviderItemTemplate newFileTemplate(const platform::FileProviderItemIdentifier& parent, const std::string& name,
                                         std::optional<std::int64_t> size) {
  FileProviderItemTemplate created;
  created.identifier = "new-file";
  created.parent = parent;
  created.name = name;
  created.type = typeForName(name);
  created.size = size;
  return created;
}

FileProviderItemTemplate newFolderTemplate(const platform::FileProviderItemIdentifier& parent,
                                           const std::string& name) {
  FileProviderItemTemplate folder;
  folder.identifier = "new-folder";
  folder.parent = parent;
  folder.name = name;
  folder.type = platform::UniformType::folder();
  return folder;
}

FileProviderItemTemplate editedFileTemplate(const DriveHost::Item& existing, std::optional<std::int64_t> size) {
  FileProviderItemTemplate edited;
  edited.identifier = existing->itemIdentifier();
  edited.parent = existing->parentItemIdentifier();
  edited.name = existing->filename();
  edited.type = existing->contentType();
  edited.size = size;
  return edited;
}

}  // namespace host
