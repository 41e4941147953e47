#pragma once
// What the host keeps between calls, in a small file beside the domain's state
// database: the sync anchor it follows the working set's changes from.
#include <filesystem>
#include <optional>

#include "platform/fileprovider/FileProviderTypes.h"

namespace host {

struct HostState {
  std::optional<platform::FileProviderSyncAnchor> anchor;

  // The state kept in `file`; empty when there is none. A file that does not
  // decode counts as empty too: the host then lists the working set again,
  // as it would for an expired anchor. Throws when the file cannot be read.
  static HostState loadFrom(const std::filesystem::path& file);
  // Replaces `file` atomically, readable by the owner only.
  void saveTo(const std::filesystem::path& file) const;

  bool operator==(const HostState&) const = default;
};

}  // namespace host
