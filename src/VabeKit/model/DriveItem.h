#pragma once
// The two records every part of the Drive passes around: an item of the local
// state, and an object as the object store reports it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "VabeKit/Data.h"
#include "platform/foundation/Date.h"

namespace VabeKit {

// Every field has an initializer, so designated initializers may leave any of them out.
struct DriveItem {
  std::string id{};        // minted once from the first path, kept across renames and moves; "" for the root
  std::string parentId{};  // "" when the parent is the root or has no item
  std::string path{};      // folder paths end with "/"; "" for the root
  std::string name{};      // display name among siblings, possibly with a " (N)" suffix
  bool isFolder = false;
  std::optional<std::string> etag{};  // without quotes; absent for folders and items with no object yet
  std::optional<std::int64_t> size{};
  std::optional<std::string> mimeType{};
  std::optional<platform::Date> modified{};
  bool isLocalOnly = false;  // a folder with no object beneath it in the bucket

  bool operator==(const DriveItem&) const = default;

  static inline const std::string rootId{};
  static const DriveItem& root();

  // The etag's bytes; empty without one.
  Data contentVersion() const;
  // path LF name LF etag (empty without one).
  Data metadataVersion() const;
  // The path and name a metadata version was given at; none for bytes of another shape.
  static std::optional<std::pair<std::string, std::string>> placeFromMetadataVersion(const Data& metadataVersion);
  // The etag a content version stands for; ill-formed UTF-8 becomes U+FFFD, and empty means none.
  static std::optional<std::string> etagFromContentVersion(const Data& contentVersion);
};

struct DriveObject {
  std::string path{};  // a file's key; a folder marker's key ends with "/"
  std::string etag{};  // without quotes
  std::int64_t size = 0;
  std::optional<platform::Date> modified{};
  std::optional<std::string> mimeType{};
  std::map<std::string, std::string> metadata{};  // stored metadata headers by lowercased name

  bool operator==(const DriveObject&) const = default;

  // A copy of the object at another key.
  DriveObject at(std::string otherPath) const;
};

}  // namespace VabeKit
