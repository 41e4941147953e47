#pragma once
// The app-group container as a program that only reads it finds it: it is never
// made here (turning Drive in Finder on makes it), so a mistyped containers
// folder is named, with the setting that chose it, instead of being created.
#include <filesystem>
#include <string>

#include "VabeKit/Error.h"

namespace VabeKit {

// The containers folder, or the container in it, is not there (or is no folder,
// or cannot be read). The description is the reason, then what to do.
class DriveContainerMissing : public Error {
 public:
  explicit DriveContainerMissing(std::string reason);
  // "there is no app-group containers folder /x/typo (named by --containers)"
  const std::string& reason() const noexcept { return reason_; }
  // A sentence: how the container comes to be, and how to name another folder.
  static const std::string& remedy();

 private:
  std::string reason_;
};

// Where the settings put the Drive's app-group container, when it is there and a
// folder; nothing is made. Throws DriveContainerMissing otherwise.
std::filesystem::path existingDriveContainer();

}  // namespace VabeKit
