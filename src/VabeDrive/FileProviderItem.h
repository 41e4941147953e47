#pragma once
// The system's view of one item of the Drive state. Every item the extension
// hands to the system goes through it: request answers, listings, change
// batches and collision errors.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VabeKit/model/DriveItem.h"
#include "platform/fileprovider/FileProviderTypes.h"

namespace VabeDrive {

// The system names the root folder by its root container identifier and the
// engine by the empty id; every other identifier is the same on both sides.
platform::FileProviderItemIdentifier itemIdentifierFor(const std::string& driveId);
std::string driveIdFor(const platform::FileProviderItemIdentifier& identifier);

class FileProviderItem final : public platform::FileProviderItemProtocol {
 public:
  // The root folder's file name as the system shows it.
  static constexpr const char* rootFilename = "Quillmere";

  explicit FileProviderItem(VabeKit::DriveItem item, std::optional<VabeKit::DriveItem> conflictCopy = std::nullopt)
      : item_(std::move(item)), conflictCopy_(std::move(conflictCopy)) {}
  static std::shared_ptr<const FileProviderItem> make(VabeKit::DriveItem item,
                                                      std::optional<VabeKit::DriveItem> conflictCopy = std::nullopt) {
    return std::make_shared<const FileProviderItem>(std::move(item), std::move(conflictCopy));
  }

  const VabeKit::DriveItem& item() const noexcept { return item_; }
  // In the answer to a write the Drive refused as made on an older version:
  // the new item that took the local bytes beside this one.
  const std::optional<VabeKit::DriveItem>& conflictCopy() const noexcept { return conflictCopy_; }

  platform::FileProviderItemIdentifier itemIdentifier() const override;
  // The root is its own parent.
  platform::FileProviderItemIdentifier parentItemIdentifier() const override;
  std::string filename() const override;
  // A folder's type; else the type of the name's extension, of the MIME type,
  // or generic data, in that order.
  std::optional<platform::UniformType> contentType() const override;
  std::optional<std::int64_t> documentSize() const override { return item_.size; }
  std::optional<platform::Date> contentModificationDate() const override { return item_.modified; }
  // Contents by etag; metadata by path, name and etag.
  std::optional<platform::FileProviderItemVersion> itemVersion() const override;
  // The root may be read and written to; every other item may also be moved,
  // renamed and deleted. Nothing goes to the trash.
  std::optional<platform::FileProviderItemCapabilities> capabilities() const override;

 private:
  VabeKit::DriveItem item_;
  std::optional<VabeKit::DriveItem> conflictCopy_;
};

}  // namespace VabeDrive
