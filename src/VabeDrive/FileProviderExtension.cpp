#include "VabeDrive/FileProviderExtension.h"

#include <utility>

#include "VabeDrive/ContainerFileProblem.h"
#include "VabeDrive/Deliver.h"
#include "VabeDrive/DriveErrors.h"
#include "VabeDrive/FileProviderEnumerator.h"
#include "VabeDrive/ProgressTask.h"
#include "VabeKit/domain/DriveCredentialStore.h"
#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/sync/DriveSyncError.h"
#include "VabeKit/model/DriveSyncState.h"
#include "VabeKit/client/URLSessionDriveTransport.h"
#include "platform/fileprovider/AppGroupContainer.h"
#include "platform/fileprovider/FileProviderError.h"
#include "platform/posix/PrivateTemporaryFolder.h"
#include "platform/net/URL.h"

namespace VabeDrive {

using platform::FileProviderErrorCode;
using platform::PlatformError;
using VabeKit::DriveSync;
using VabeKit::DriveSyncError;

const platform::Logger& driveLog() {
  static const platform::Logger logger("io.quillmere.vabe.drive", "extension");
  return logger;
}

std::shared_ptr<FileProviderExtension> FileProviderExtension::make(platform::FileProviderDomain domain) {
  return std::make_shared<FileProviderExtension>(Passkey{}, std::move(domain));
}

FileProviderExtension::FileProviderExtension(Passkey, platform::FileProviderDomain domain)
    : domain_(std::move(domain)), manager_(platform::FileProviderManager::managerForDomain(domain_)) {}

FileProviderExtension::~FileProviderExtension() {
  if (privateScratch_) {
    std::error_code ignored;
    std::filesystem::remove(*privateScratch_, ignored);  // only when empty: what is left belongs to the system
  }
}

// --- The engine cache ---------------------------------------------------------------

std::shared_ptr<DriveSync> FileProviderExtension::engine() {
  std::lock_guard lock(lock_);
  if (!cached_) cached_ = build();
  return cached_;
}

std::shared_ptr<DriveSync> FileProviderExtension::build() {
  const auto container = platform::containerURLForSecurityApplicationGroupIdentifier(
      std::string(VabeKit::DriveDomainFiles::appGroup));
  if (!container) throw PlatformError::fileProvider(FileProviderErrorCode::providerNotFound);
  // The system sees the bare code; the file that is wrong rides along underneath.
  using Problem = ContainerFileProblem::Kind;
  const auto notAuthenticated = [](Problem problem, std::filesystem::path file, std::string detail = {}) {
    return PlatformError::fileProvider(FileProviderErrorCode::notAuthenticated)
        .withUnderlyingError(std::make_exception_ptr(ContainerFileProblem(problem, std::move(file), std::move(detail))));
  };

  const auto parsed = VabeKit::DriveDomainID::parse(domain_.identifier);
  if (!parsed) throw notAuthenticated(Problem::badIdentifier, {}, domain_.identifier);
  // The folder comes from the identifier alone; domain.json's own ids are not consulted.
  const VabeKit::DriveDomainFiles files(*container, parsed->org);

  const auto config = VabeKit::DriveDomainConfig::loadFrom(files.config());
  if (!config) throw notAuthenticated(Problem::noConfig, files.config());
  const auto endpoint = platform::URL::make(config->endpoint);
  if (!endpoint || !endpoint->host() || endpoint->host()->empty())
    throw notAuthenticated(Problem::endpointNotURL, files.config(), config->endpoint);

  const auto credentials = VabeKit::DriveFileCredentialStore(*container).load(parsed->org);
  if (!credentials) throw notAuthenticated(Problem::noKey, files.credential());

  auto scratch = scratchFolder();
  VabeKit::DriveS3Client client(VabeKit::DriveS3Config(*endpoint, *credentials, parsed->bucket, "auto"),
                                std::make_shared<VabeKit::URLSessionDriveTransport>(),
                                std::make_shared<VabeKit::DriveChangesJSON>(), partSize, platform::now);
  auto state = VabeKit::DriveSyncState::make(files.state(parsed->bucket));
  return DriveSync::make(std::move(client), std::move(state), std::move(scratch), folderMoveLimit, platform::now);
}

std::filesystem::path FileProviderExtension::scratchFolder() {
  if (manager_) {
    try {
      return manager_->temporaryDirectoryURL();
    } catch (...) {
      // A folder of the process's own serves as well.
    }
  }
  // The temporary directory itself is shared by every user here, and downloads
  // hold the user's contents: a folder of our own in there, made once.
  std::error_code ignored;
  if (!privateScratch_ || !std::filesystem::is_directory(*privateScratch_, ignored)) {
    privateScratch_ = platform::makePrivateTemporaryFolder("vabe-drive-");
  }
  return *privateScratch_;
}

void FileProviderExtension::invalidate() {
  std::lock_guard lock(lock_);
  cached_.reset();
}

void FileProviderExtension::forgetAfter(const std::exception_ptr& error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const DriveSyncError& engineError) {
    if (engineError.kind() != DriveSyncError::Kind::notAuthenticated) return;
  } catch (...) {
    return;
  }
  std::lock_guard lock(lock_);
  cached_.reset();
}

void FileProviderExtension::signalIfPending(const std::shared_ptr<DriveSync>& engine) noexcept {
  bool pending = false;
  try {
    pending = engine && engine->state()->hasPending();
  } catch (...) {
    return;
  }
  if (!pending || !manager_) return;
  const auto logFailure = [](std::exception_ptr error) {
    if (!error) return;
    try {
      driveLog().error("signal failed: %{public}s", {platform::localizedDescriptionOf(error)});
    } catch (...) {
      // Nothing is left to tell.
    }
  };
  try {
    manager_->signalEnumeratorForContainerItemIdentifier(platform::FileProviderContainer::workingSet, logFailure);
  } catch (...) {
    logFailure(std::current_exception());
  }
}

// --- Item requests -------------------------------------------------------------------

std::shared_ptr<platform::Progress> FileProviderExtension::itemFor(
    const platform::FileProviderItemIdentifier& identifier, const platform::FileProviderRequest&,
    ItemCompletion completionHandler) {
  auto progress = platform::Progress::make(1);
  Item found;
  std::exception_ptr failure;
  try {
    auto item = engine()->state()->itemWithId(driveIdFor(identifier));
    if (!item) throw DriveSyncError::noSuchItem();
    found = FileProviderItem::make(std::move(*item));
  } catch (...) {
    failure = std::current_exception();
    forgetAfter(failure);
  }
  if (failure) {
    deliver(completionHandler, nullptr, DriveErrors::system(failure));
  } else {
    deliver(completionHandler, std::move(found), nullptr);
  }
  progress->setCompletedUnitCount(1);
  return progress;
}

std::shared_ptr<platform::Progress> FileProviderExtension::fetchContentsFor(
    const platform::FileProviderItemIdentifier& identifier, const std::optional<platform::FileProviderItemVersion>&,
    const platform::FileProviderRequest&, FetchCompletion completionHandler) {
  const std::string id = driveIdFor(identifier);
  // The size, where it is known, sets the total; the task meets any failure again.
  std::int64_t total = 1;
  try {
    if (auto item = engine()->state()->itemWithId(id); item && item->size) total = *item->size;
  } catch (...) {
  }
  auto self = shared_from_this();
  return perform(
      total,
      [self, id, completionHandler](const std::shared_ptr<platform::Progress>& progress, std::stop_token stop) {
        auto engine = self->engine();
        auto fetched = engine->fetch(id, stop);
        progress->setCompletedUnitCount(progress->totalUnitCount());
        deliver(completionHandler, std::optional(fetched.url), FileProviderItem::make(std::move(fetched.item)),
                nullptr);
        self->signalIfPending(engine);
      },
      [self, completionHandler](std::exception_ptr error) {
        self->forgetAfter(error);
        deliver(completionHandler, std::nullopt, nullptr, DriveErrors::system(error));
      },
      tasks_);
}

// --- Enumerators ---------------------------------------------------------------------

std::shared_ptr<platform::FileProviderEnumerator> FileProviderExtension::enumeratorFor(
    const platform::FileProviderItemIdentifier& containerItemIdentifier, const platform::FileProviderRequest&) {
  auto self = shared_from_this();
  if (containerItemIdentifier == platform::FileProviderContainer::workingSet) {
    return std::make_shared<WorkingSetEnumerator>(self);
  }
  if (containerItemIdentifier == platform::FileProviderContainer::trash) return std::make_shared<EmptyEnumerator>(self);
  return std::make_shared<FolderEnumerator>(self, driveIdFor(containerItemIdentifier));
}

}  // namespace VabeDrive
