#pragma once
// A domain as the Mac app leaves it: an app-group container in a private
// folder with the organization's domain.json and credential.json, a manager
// installed for the domain, and the extension the system would create for it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VabeDrive/FileProviderExtension.h"
#include "VabeKit/domain/DriveCredentialStore.h"
#include "VabeKit/domain/DriveDomain.h"
#include "platform/fileprovider/AppGroupContainer.h"
#include "platform/fileprovider/FileProviderError.h"
#include "platform/fileprovider/FileProviderManager.h"
#include "support/TemporaryFolder.h"

namespace testsupport {

inline const std::string testOrg = "org_1";
inline const std::string testBucket = "docs";

struct ExtensionSetup {
  std::string identifier = testOrg + "/" + testBucket;
  std::string endpoint = "http://127.0.0.1:9/s3";  // nothing answers unless a test serves it
  VabeKit::DriveS3Credentials credentials{"key-id", "key-secret"};
  bool writeConfig = true;
  bool writeCredential = true;
  bool installManager = true;
};

// Lays the container files and makes the extension; takes the domain down
// again (waiting for its tasks) when it goes.
class ExtensionDomain {
 public:
  explicit ExtensionDomain(ExtensionSetup given = {},
                           platform::FileProviderManager::SignalHandler signalHandler = {})
      : setup(std::move(given)) {
    platform::AppGroupContainers::useFolder(folder.path() / "containers");
    container = *platform::containerURLForSecurityApplicationGroupIdentifier(
        std::string(VabeKit::DriveDomainFiles::appGroup));
    files.emplace(container, testOrg);
    if (setup.writeConfig) {
      VabeKit::DriveDomainConfig{setup.endpoint, testOrg, setup.credentials.accessKeyId, std::nullopt}.saveTo(
          files->config());
    }
    if (setup.writeCredential) VabeKit::DriveFileCredentialStore(container).save(setup.credentials, testOrg);
    if (setup.installManager) {
      manager = std::make_shared<platform::FileProviderManager>(folder.path() / "manager-tmp",
                                                                std::move(signalHandler));
      platform::FileProviderManager::install(setup.identifier, manager);
    }
    extension = VabeDrive::FileProviderExtension::make({setup.identifier, "Quillmere"});
  }

  ~ExtensionDomain() {
    EXPECT_TRUE(extension->waitForTasks(std::chrono::seconds(30)));
    platform::FileProviderManager::uninstall(setup.identifier);
    platform::AppGroupContainers::useStandard();
  }
  ExtensionDomain(const ExtensionDomain&) = delete;
  ExtensionDomain& operator=(const ExtensionDomain&) = delete;

  // A file at `relative` inside the organization's folder.
  std::filesystem::path writeInOrgFolder(const std::string& relative, const std::string& contents) const {
    return folder.write(std::filesystem::relative(files->directory / relative, folder.path()).string(), contents);
  }

  TemporaryFolder folder;
  ExtensionSetup setup;
  std::filesystem::path container;
  std::optional<VabeKit::DriveDomainFiles> files;
  std::shared_ptr<platform::FileProviderManager> manager;
  std::shared_ptr<VabeDrive::FileProviderExtension> extension;
};

// The File Provider code of an error, or 0 for any other error and for none.
inline int fileProviderCode(const std::exception_ptr& error) {
  if (!error) return 0;
  try {
    std::rethrow_exception(error);
  } catch (const platform::PlatformError& platformError) {
    return platformError.domain() == platform::ErrorDomain::fileProvider ? platformError.code() : 0;
  } catch (...) {
    return 0;
  }
}

inline std::exception_ptr failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace testsupport
