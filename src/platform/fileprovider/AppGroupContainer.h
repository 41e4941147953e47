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

// Where containers lie and which of the settings above chose it, for a program
// that only reads them and must name the setting when nothing is there. Makes nothing.
struct AppGroupContainersFolder {
  enum class Source {
    process,      // the process-wide setting (a program's option)
    environment,  // VABE_GROUP_CONTAINERS
    dataHome,     // under $XDG_DATA_HOME
    home,         // under $HOME
  };
  std::filesystem::path folder;  // absolute
  Source source;
};
// None when no location is set up.
std::optional<AppGroupContainersFolder> appGroupContainersFolder();

// The process-wide setting, for hosts and tests. Safe to call from any thread.
struct AppGroupContainers {
  static void useFolder(const std::filesystem::path& folder);  // containers lie in `folder`
  static void useNone();                                      // there is no container
  static void useStandard();                                  // back to the environment
};

}  // namespace platform
