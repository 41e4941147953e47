#pragma once
// An item as the system describes it to an extension: the template of an item
// to create, or an existing item carrying the values of changed fields.
// Properties left unset stay unanswered.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/fileprovider/FileProviderTypes.h"

namespace platform {

class FileProviderItemTemplate final : public FileProviderItemProtocol {
 public:
  FileProviderItemIdentifier identifier;
  FileProviderItemIdentifier parent = FileProviderContainer::root;
  std::string name;
  std::optional<UniformType> type;
  std::optional<std::int64_t> size;
  std::optional<Date> modified;
  std::optional<FileProviderItemVersion> version;

  FileProviderItemIdentifier itemIdentifier() const override { return identifier; }
  FileProviderItemIdentifier parentItemIdentifier() const override { return parent; }
  std::string filename() const override { return name; }
  std::optional<UniformType> contentType() const override { return type; }
  std::optional<std::int64_t> documentSize() const override { return size; }
  std::optional<Date> contentModificationDate() const override { return modified; }
  std::optional<FileProviderItemVersion> itemVersion() const override { return version; }
};

}  // namespace platform
