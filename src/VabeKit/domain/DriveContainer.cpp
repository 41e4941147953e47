/*
 * Locates the app-group container for programs that read from it, and explains in a sentence why
 * it cannot be used. The platform layer supplies the containers folder together with the setting
 * that chose it, and that setting picks the wording for both checks. The outer folder is checked
 * before the container inside it, so a mistyped folder is reported itself and not as a missing
 * container.
 */
#include "VabeKit/domain/DriveContainer.h"

#include <system_error>

#include "VabeKit/domain/DriveDomain.h"
#include "platform/fileprovider/AppGroupContainer.h"

namespace VabeKit {
namespace fs = std::filesystem;

namespace {

using Source = platform::AppGroupContainersFolder::Source;

// Which setting chose the containers folder, said of the folder and of the container in it.
struct Chosen {
  std::string folder, container;
};
Chosen chosenBy(Source source) {
  switch (source) {
    case Source::process: return {"named by --containers", "in the containers folder named by --containers"};
    case Source::environment:
      return {"named by VABE_GROUP_CONTAINERS", "in the containers folder named by VABE_GROUP_CONTAINERS"};
    case Source::dataHome:
      return {"the default, $XDG_DATA_HOME/vabe/group-containers",
              "in the default containers folder, $XDG_DATA_HOME/vabe/group-containers"};
    case Source::home:
      return {"the default, ~/.local/share/vabe/group-containers",
              "in the default containers folder, ~/.local/share/vabe/group-containers"};
  }
  // Reached only by a value outside the four cases; the messages then show empty parentheses.
  return {};
}

// Throws unless `place` is a folder that can be looked into. `noun` and `chosen` name it.
void requireFolder(const fs::path& place, const std::string& noun, const std::string& chosen) {
  // Starts without an article, since the messages put "there is no" or "the" before it: "app-group
  // container /x/y (in the containers folder named by --containers)".
  const std::string said = noun + " " + place.string() + " (" + chosen + ")";
  std::error_code error;
  const fs::file_status status = fs::status(place, error);
  // Tested before `error`, because a missing path can set that too and would then be reported as
  // unreadable.
  if (status.type() == fs::file_type::not_found) throw DriveContainerMissing("there is no " + said);
  if (error) throw DriveContainerMissing("the " + said + " cannot be read: " + error.message());
  if (!fs::is_directory(status)) throw DriveContainerMissing("the " + said + " is not a folder");
}

}  // namespace

// The base is built first and copies `reason`, so moving it into the member afterwards is sound.
DriveContainerMissing::DriveContainerMissing(std::string reason)
    : Error(reason + ". " + remedy()), reason_(std::move(reason)) {}

const std::string& DriveContainerMissing::remedy() {
  static const std::string text =
      "Turning Drive in Finder on (vabe-app drive on) makes the container; where it lies elsewhere, name that folder "
      "with --containers or VABE_GROUP_CONTAINERS.";
  return text;
}

fs::path existingDriveContainer() {
  const auto folder = platform::appGroupContainersFolder();
  if (!folder) {
    throw DriveContainerMissing(
        "no app-group containers folder is set: neither --containers, VABE_GROUP_CONTAINERS, XDG_DATA_HOME nor HOME "
        "names one");
  }
  const Chosen chosen = chosenBy(folder->source);
  requireFolder(folder->folder, "app-group containers folder", chosen.folder);
  const fs::path container = folder->folder / std::string(DriveDomainFiles::appGroup);
  requireFolder(container, "app-group container", chosen.container);
  return container;
}

}  // namespace VabeKit
