#pragma once
// The File Provider framework's vocabulary, as a replicated extension sees it:
// item identifiers, pages and sync anchors, item versions, the bit sets of
// capabilities, changed fields and request options, domains, and the item
// protocol that every item handed to the system answers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/fileprovider/UniformType.h"

namespace platform {

using FileProviderItemIdentifier = std::string;

// The system's own container identifiers. An extension's identifiers never take
// these values, so the system can tell its containers from the extension's items.
namespace FileProviderContainer {
inline const FileProviderItemIdentifier root = "NSFileProviderRootContainerItemIdentifier";
inline const FileProviderItemIdentifier workingSet = "NSFileProviderWorkingSetContainerItemIdentifier";
inline const FileProviderItemIdentifier trash = "NSFileProviderTrashContainerItemIdentifier";
}  // namespace FileProviderContainer

// A page of an enumeration, and a point in the change history: opaque bytes
// that the extension hands out and the system hands back.
using FileProviderPage = std::vector<std::uint8_t>;
using FileProviderSyncAnchor = std::vector<std::uint8_t>;

// The pages the system starts a listing with.
namespace FileProviderInitialPage {
inline const FileProviderPage sortedByName{'#', 'i', 'n', 'i', 't', 'i', 'a', 'l', '-', 'n', 'a', 'm', 'e'};
inline const FileProviderPage sortedByDate{'#', 'i', 'n', 'i', 't', 'i', 'a', 'l', '-', 'd', 'a', 't', 'e'};
}  // namespace FileProviderInitialPage

// What the system keeps to tell versions of an item apart: the contents and the
// metadata each have their own opaque version.
struct FileProviderItemVersion {
  std::vector<std::uint8_t> contentVersion;
  std::vector<std::uint8_t> metadataVersion;
  bool operator==(const FileProviderItemVersion&) const = default;
};

// What the system may do to an item.
using FileProviderItemCapabilities = std::uint64_t;
namespace FileProviderItemCapability {
inline constexpr FileProviderItemCapabilities allowsReading = 1;  // a folder: listing it
inline constexpr FileProviderItemCapabilities allowsWriting = 2;  // a folder: adding to it
inline constexpr FileProviderItemCapabilities allowsReparenting = 4;
inline constexpr FileProviderItemCapabilities allowsRenaming = 8;
inline constexpr FileProviderItemCapabilities allowsTrashing = 16;
inline constexpr FileProviderItemCapabilities allowsDeleting = 32;
}  // namespace FileProviderItemCapability

// Which properties of an item a modification changed.
using FileProviderItemFields = std::uint64_t;
namespace FileProviderItemField {
inline constexpr FileProviderItemFields contents = 1;
inline constexpr FileProviderItemFields filename = 2;
inline constexpr FileProviderItemFields parentItemIdentifier = 4;
inline constexpr FileProviderItemFields lastUsedDate = 8;
inline constexpr FileProviderItemFields tagData = 16;
inline constexpr FileProviderItemFields favoriteRank = 32;
inline constexpr FileProviderItemFields creationDate = 64;
inline constexpr FileProviderItemFields contentModificationDate = 128;
inline constexpr FileProviderItemFields fileSystemFlags = 256;
inline constexpr FileProviderItemFields extendedAttributes = 512;
}  // namespace FileProviderItemField

using FileProviderCreateItemOptions = std::uint64_t;
namespace FileProviderCreateItemOption {
// The item may exist on the provider's side already (the system re-imports it).
inline constexpr FileProviderCreateItemOptions mayAlreadyExist = 1;
}  // namespace FileProviderCreateItemOption

using FileProviderModifyItemOptions = std::uint64_t;
namespace FileProviderModifyItemOption {
// The modification may be one the provider made itself (the system re-imports it).
inline constexpr FileProviderModifyItemOptions mayAlreadyExist = 1;
}  // namespace FileProviderModifyItemOption

using FileProviderDeleteItemOptions = std::uint64_t;
namespace FileProviderDeleteItemOption {
// A folder goes with everything beneath it.
inline constexpr FileProviderDeleteItemOptions recursive = 1;
}  // namespace FileProviderDeleteItemOption

// One place the system shows the extension's items.
struct FileProviderDomain {
  std::string identifier;
  std::string displayName;
  bool operator==(const FileProviderDomain&) const = default;
};

// Who asked for an operation. It carries nothing an extension of this kind reads.
struct FileProviderRequest {};

// An item as the system sees it. The first three properties are always
// answered; every other one may be left unanswered (none), in which case the
// system applies its default.
class FileProviderItemProtocol {
 public:
  virtual ~FileProviderItemProtocol() = default;

  virtual FileProviderItemIdentifier itemIdentifier() const = 0;
  virtual FileProviderItemIdentifier parentItemIdentifier() const = 0;
  virtual std::string filename() const = 0;

  virtual std::optional<UniformType> contentType() const { return std::nullopt; }
  virtual std::optional<std::int64_t> documentSize() const { return std::nullopt; }
  virtual std::optional<Date> contentModificationDate() const { return std::nullopt; }
  virtual std::optional<FileProviderItemVersion> itemVersion() const { return std::nullopt; }
  virtual std::optional<FileProviderItemCapabilities> capabilities() const { return std::nullopt; }
};

}  // namespace platform
