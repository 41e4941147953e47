#pragma once
// The app-group container: a per-user folder that the app and its extension share.
//
// Where containers lie is a setting, first match wins:
//   1. the process-wide setting below (a folder, or "there is no container");
//   2. the environment variable VABE_GROUP_CONTAINERS (a folder; empty counts as unset);
//   3. $XDG_DATA_HOME/vabe/group-containers;
//   4. $HOME/.local/share/vabe/group-containers.
// A group's container is the folder named after the group identifier in there.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The container of `groupIdentifier`, created with mode 0700 (and any missing folder
// above it) when missing. None when no location is set up or the folder cannot be made.
std::optional<std::filesystem::path> containerURLForSecurityApplicationGroupIdentifier(
    const std::string& groupIdentifier);

// The process-wide setting, for hosts and tests. Safe to call from any thread.
struct AppGroupContainers {
  static void useFolder(const std::filesystem::path& folder);  // containers lie in `folder`
  static void useNone();                                      // there is no container
  static void useStandard();                                  // back to the environment
};

}  // namespace platform
