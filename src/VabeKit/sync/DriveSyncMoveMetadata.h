#pragma once
// The metadata a copy made by a move carries: the journal token of its
// (source, destination) pair, and the etag its source had when it was copied.
#include <string_view>

#include "VabeKit/model/DriveItem.h"
#include "VabeKit/model/DriveText.h"

namespace VabeKit::DriveSyncMoveMetadata {

inline constexpr const char* tokenHeader = "x-amz-meta-quillmere-move";
inline constexpr const char* sourceHeader = "x-amz-meta-quillmere-move-source";

// Whether the object's metadata entry `name` holds `value` (canonically equivalent text).
inline bool holds(const DriveObject& object, const char* name, std::string_view value) {
  auto found = object.metadata.find(name);
  return found != object.metadata.end() && DriveText::equivalent(found->second, value);
}

}  // namespace VabeKit::DriveSyncMoveMetadata
