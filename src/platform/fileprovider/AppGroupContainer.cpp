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

std::optional<fs::path> standardFolder() {
  if (auto folder = environmentFolder("VABE_GROUP_CONTAINERS")) return folder;
  if (auto data = environmentFolder("XDG_DATA_HOME")) return *data / "vabe" / "group-containers";
  if (auto home = environmentFolder("HOME")) return *home / ".local" / "share" / "vabe" / "group-containers";
  return std::nullopt;
}

std::optional<fs::path> containersFolder() {
  Location& shared = location();
  std::lock_guard guard(shared.lock);
  switch (shared.setting) {
    case Setting::none: return std::nullopt;
    case Setting::folder: return shared.folder;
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
  auto folder = containersFolder();
  if (!folder) return std::nullopt;
  std::error_code error;
  fs::path container = fs::absolute(*folder, error) / groupIdentifier;
  if (error) return std::nullopt;
  try {
    createDirectoriesOwnerOnly(container);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
  return container;
}

void AppGroupContainers::useFolder(const fs::path& folder) { set(Setting::folder, folder); }
void AppGroupContainers::useNone() { set(Setting::none, {}); }
void AppGroupContainers::useStandard() { set(Setting::standard, {}); }

}  // namespace platform
