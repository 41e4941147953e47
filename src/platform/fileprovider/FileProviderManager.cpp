/*
 * Keeps a process-wide table of managers by domain identifier, and lets each manager provide a
 * scratch directory and pass on signals. A host installs a manager, and callers then find it
 * through managerForDomain. The table and each manager's signal list have separate mutexes, so
 * signalling one domain never holds up a lookup.
 */
#include "platform/fileprovider/FileProviderManager.h"

#include <map>
#include <system_error>
#include <utility>

namespace platform {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<FileProviderManager>> managers;
};

Registry& registry() {
  // Built on first use, so the table is ready even for callers that run during static
  // initialization.
  static Registry shared;
  return shared;
}

}  // namespace

FileProviderManager::FileProviderManager(std::filesystem::path temporaryDirectory, SignalHandler onSignal)
    : temporaryDirectory_(std::move(temporaryDirectory)), onSignal_(std::move(onSignal)) {}

std::shared_ptr<FileProviderManager> FileProviderManager::managerForDomain(const FileProviderDomain& domain) {
  std::lock_guard lock(registry().mutex);
  auto found = registry().managers.find(domain.identifier);
  // The shared_ptr is copied under the lock, so a caller's manager outlives a later uninstall.
  return found == registry().managers.end() ? nullptr : found->second;
}

void FileProviderManager::install(const std::string& domainIdentifier, std::shared_ptr<FileProviderManager> manager) {
  std::lock_guard lock(registry().mutex);
  // Replaces the manager already installed for the same identifier, if there is one.
  registry().managers[domainIdentifier] = std::move(manager);
}

void FileProviderManager::uninstall(const std::string& domainIdentifier) {
  std::lock_guard lock(registry().mutex);
  registry().managers.erase(domainIdentifier);
}

std::filesystem::path FileProviderManager::temporaryDirectoryURL() const {
  namespace fs = std::filesystem;
  // Scratch files hold the user's contents: only the owner may look inside.
  if (fs::create_directories(temporaryDirectory_)) {
    // Reached only when this call made the directory; one that already existed keeps its mode.
    fs::permissions(temporaryDirectory_, fs::perms::owner_all, fs::perm_options::replace);
  } else if (!fs::is_directory(temporaryDirectory_)) {
    throw fs::filesystem_error("not a directory", temporaryDirectory_,
                               std::make_error_code(std::errc::not_a_directory));
  }
  return temporaryDirectory_;
}

void FileProviderManager::signalEnumeratorForContainerItemIdentifier(const FileProviderItemIdentifier& container,
                                                                     Completion completion) {
  {
    std::lock_guard lock(mutex_);
    signals_.push_back(container);
  }
  // Runs after the lock is released, so a handler may call signals() or signal again without
  // deadlock, and finds this container already recorded.
  if (onSignal_) {
    onSignal_(container, std::move(completion));
  } else if (completion) {
    completion(nullptr);
  }
}

std::vector<FileProviderItemIdentifier> FileProviderManager::signals() const {
  std::lock_guard lock(mutex_);
  return signals_;
}

}  // namespace platform
