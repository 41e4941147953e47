// The system's writes: create, modify and delete. Each answers with a progress
// at once and runs as a task of its own behind it.
#include <utility>

#include "VabeDrive/Deliver.h"
#include "VabeDrive/DriveErrors.h"
#include "VabeDrive/FileProviderExtension.h"
#include "VabeDrive/ItemRequests.h"
#include "VabeDrive/ProgressTask.h"
#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/sync/DriveSyncError.h"

namespace VabeDrive {

using platform::Progress;
using VabeKit::DriveSync;
using VabeKit::DriveSyncError;

namespace {
// The extension never asks the system to send a field again.
constexpr platform::FileProviderItemFields noFieldsLeft = 0;
}  // namespace

void FileProviderExtension::signalAfterFailure() noexcept {
  // After a rejected key this builds the engine again from the container files.
  std::shared_ptr<DriveSync> engine;
  try {
    engine = this->engine();
  } catch (...) {
    return;
  }
  signalIfPending(engine);
}

std::shared_ptr<Progress> FileProviderExtension::createItemBasedOn(
    const platform::FileProviderItemProtocol& itemTemplate, platform::FileProviderItemFields /*fields*/,
    const std::optional<std::filesystem::path>& contents, platform::FileProviderCreateItemOptions options,
    const platform::FileProviderRequest&, WriteCompletion completionHandler) {
  const DriveSync::NewItem newItem = ItemRequests::newItemFor(itemTemplate, contents);

  if (ItemRequests::isReimport(newItem, contents, options)) {
    // Answered from the store before returning; nothing changed, so no signal.
    auto progress = Progress::make(1);
    Item stored;
    std::exception_ptr failure;
    try {
      if (auto item = engine()->reimported(newItem)) stored = FileProviderItem::make(std::move(*item));
    } catch (...) {
      failure = std::current_exception();
      forgetAfter(failure);
    }
    if (failure) {
      deliver(completionHandler, nullptr, noFieldsLeft, false, DriveErrors::system(failure));
    } else {
      const bool fetch = stored != nullptr;
      deliver(completionHandler, std::move(stored), noFieldsLeft, fetch, nullptr);
    }
    progress->setCompletedUnitCount(1);
    return progress;
  }

  // A folder carries no contents, whatever the system sent along.
  std::optional<std::filesystem::path> upload = newItem.isFolder ? std::nullopt : contents;
  auto self = shared_from_this();
  return perform(
      ItemRequests::totalFor(itemTemplate),
      [self, newItem, upload, options, completionHandler](const std::shared_ptr<Progress>& progress,
                                                          std::stop_token stop) {
        auto engine = self->engine();
        DriveSync::Modified answer;
        try {
          answer.item = engine->create(
              newItem, upload, [progress](std::int64_t sent) { progress->setCompletedUnitCount(sent); }, stop);
        } catch (const DriveSyncError& error) {
          const auto& occupant = error.occupant();
          if (error.kind() != DriveSyncError::Kind::collision || !occupant ||
              !ItemRequests::mayAdopt(*occupant, newItem, options))
            throw;
          answer = engine->adopt(*occupant, upload, newItem.mimeType, VabeKit::DriveContentTag::same, stop);
        }
        auto item = FileProviderItem::make(std::move(answer.item), std::move(answer.conflictCopy));
        deliver(completionHandler, std::move(item), noFieldsLeft, answer.fetchContent, nullptr);
        progress->setCompletedUnitCount(progress->totalUnitCount());
        self->signalIfPending(engine);
      },
      [self, completionHandler](std::exception_ptr error) {
        self->forgetAfter(error);
        deliver(completionHandler, nullptr, noFieldsLeft, false, DriveErrors::system(error));
        self->signalAfterFailure();
      },
      tasks_);
}

std::shared_ptr<Progress> FileProviderExtension::modifyItem(const platform::FileProviderItemProtocol& item,
                                                            const platform::FileProviderItemVersion& baseVersion,
                                                            platform::FileProviderItemFields changedFields,
                                                            const std::optional<std::filesystem::path>& contents,
                                                            platform::FileProviderModifyItemOptions,
                                                            const platform::FileProviderRequest&,
                                                            WriteCompletion completionHandler) {
  const std::string id = driveIdFor(item.itemIdentifier());
  DriveSync::Change change = ItemRequests::changeFor(item, changedFields, contents);
  change.baseMetadataVersion = baseVersion.metadataVersion;
  const std::optional<std::string> base = ItemRequests::baseEtag(baseVersion);
  auto self = shared_from_this();
  return perform(
      ItemRequests::totalFor(item),
      [self, id, base, change, completionHandler](const std::shared_ptr<Progress>& progress, std::stop_token stop) {
        auto engine = self->engine();
        auto modified = engine->modify(
            id, base, change,
            [progress](std::int64_t done, std::int64_t all) {
              progress->setTotalUnitCount(progressTotalFor(all));
              progress->setCompletedUnitCount(done);
            },
            stop);
        progress->setCompletedUnitCount(progress->totalUnitCount());
        auto answer = FileProviderItem::make(std::move(modified.item), std::move(modified.conflictCopy));
        deliver(completionHandler, std::move(answer), noFieldsLeft, modified.fetchContent, nullptr);
        self->signalIfPending(engine);
      },
      [self, completionHandler](std::exception_ptr error) {
        self->forgetAfter(error);
        deliver(completionHandler, nullptr, noFieldsLeft, false, DriveErrors::system(error));
        self->signalAfterFailure();
      },
      tasks_);
}

std::shared_ptr<Progress> FileProviderExtension::deleteItem(const platform::FileProviderItemIdentifier& identifier,
                                                            const platform::FileProviderItemVersion& baseVersion,
                                                            platform::FileProviderDeleteItemOptions options,
                                                            const platform::FileProviderRequest&,
                                                            DeleteCompletion completionHandler) {
  const std::string id = driveIdFor(identifier);
  const std::optional<std::string> base = ItemRequests::baseEtag(baseVersion);
  const bool recursive = (options & platform::FileProviderDeleteItemOption::recursive) != 0;
  auto self = shared_from_this();
  return perform(
      1,
      [self, id, base, recursive, completionHandler](const std::shared_ptr<Progress>& progress,
                                                     std::stop_token stop) {
        auto engine = self->engine();
        engine->deleteItem(id, base, recursive, stop);
        progress->setCompletedUnitCount(1);
        deliver(completionHandler, nullptr);
        self->signalIfPending(engine);
      },
      [self, completionHandler](std::exception_ptr error) {
        self->forgetAfter(error);
        deliver(completionHandler, DriveErrors::system(error));
        self->signalAfterFailure();
      },
      tasks_);
}

}  // namespace VabeDrive
