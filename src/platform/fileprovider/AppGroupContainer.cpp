#include "platform/fileprovider/AppGroupContainer.h"

#include <cstdlib>
#include <mutex>

#include "platform/posix/OwnerOnlyFiles.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

enum class Setting { standard, folder, none };

struct Location {
  std::mutex lock;
  Setting setting = Setting::standard;
  fs::path folder;
};

Location& location() {
  static Location shared;
  return shared;
}

std::optional<fs::path> environmentFolder(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return fs::path(value);
}

using Source = AppGroupContainersFolder::Source;

std::optional<AppGroupContainersFolder> standardFolder() {
  if (auto folder = environmentFolder("VABE_GROUP_CONTAINERS"))
    return AppGroupContainersFolder{*folder, Source::environment};
  if (auto data = environmentFolder("XDG_DATA_HOME"))
    return AppGroupContainersFolder{*data / "vabe" / "group-containers", Source::dataHome};
  if (auto home = environmentFolder("HOME"))
    return AppGroupContainersFolder{*home / ".local" / "share" / "vabe" / "group-containers", Source::home};
  return std::nullopt;
}

std::optional<AppGroupContainersFolder> containersFolder() {
  Location& shared = location();
  std::lock_guard guard(shared.lock);
  switch (shared.setting) {
    case Setting::none: return std::nullopt;
    case Setting::folder: return AppGroupContainersFolder{shared.folder, Source::process};
    case Setting::standard: break;
  }
  return standardFolder();
}

void set(Setting setting, fs::path folder) {
  Location& shared = location();
  std::lock_guard guard(shared.lock);
  shared.setting = setting;
  shared.folder = std::move(folder);
}

}  // namespace

std::optional<fs::path> containerURLForSecurityApplicationGroupIdentifier(const std::string& groupIdentifier) {
  // A group identifier is one folder name; anything else has no container.
  if (groupIdentifier.empty() || groupIdentifier == "." || groupIdentifier == ".." ||
      groupIdentifier.find('/') != std::string::npos)
    return std::nullopt;
  auto folder = appGroupContainersFolder();
  if (!folder) return std::nullopt;
  fs::path container = folder->folder / groupIdentifier;
  try {
    createDirectoriesOwnerOnly(container);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
  return container;
}

std::optional<AppGroupContainersFolder> appGroupContainersFolder() {
  auto folder = containersFolder();
  if (!folder) return std::nullopt;
  std::error_code error;
  folder->folder = fs::absolute(folder->folder, error);
  if (error) return std::nullopt;
  return folder;
}

void AppGroupContainers::useFolder(const fs::path& folder) { set(Setting::folder, folder); }
void AppGroupContainers::useNone() { set(Setting::none, {}); }
void AppGroupContainers::useStandard() { set(Setting::standard, {}); }

}  // namespace platform
