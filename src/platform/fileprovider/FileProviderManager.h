#pragma once
// The system's handle on one domain, as the extension uses it: a temporary
// directory for the domain's scratch files, and the signal that tells the
// system to ask an enumerator for changes.
//
// The process that plays the system (a host, or a test) installs a manager for
// each domain it runs; `managerForDomain` gives none for any other domain.
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fileprovider/FileProviderTypes.h"

namespace platform {

class FileProviderManager {
 public:
  using Completion = std::function<void(std::exception_ptr error)>;
  // Receives each signal; it must call the completion once, on any thread.
  using SignalHandler = std::function<void(const FileProviderItemIdentifier& container, Completion completion)>;

  // `temporaryDirectory` is made (mode 0700) when first asked for. Without a
  // handler every signal completes at once without an error.
  explicit FileProviderManager(std::filesystem::path temporaryDirectory, SignalHandler onSignal = {});

  // The manager installed for the domain's identifier, else none.
  static std::shared_ptr<FileProviderManager> managerForDomain(const FileProviderDomain& domain);
  static void install(const std::string& domainIdentifier, std::shared_ptr<FileProviderManager> manager);
  static void uninstall(const std::string& domainIdentifier);

  // The domain's private temporary directory. Throws std::filesystem::filesystem_error
  // when it cannot be made.
  std::filesystem::path temporaryDirectoryURL() const;

  // Asks the system to enumerate the container's changes; returns at once.
  void signalEnumeratorForContainerItemIdentifier(const FileProviderItemIdentifier& container, Completion completion);
  // Every container signalled so far, in order.
  std::vector<FileProviderItemIdentifier> signals() const;

 private:
  std::filesystem::path temporaryDirectory_;
  SignalHandler onSignal_;
  mutable std::mutex mutex_;
  std::vector<FileProviderItemIdentifier> signals_;
};

}  // namespace platform
