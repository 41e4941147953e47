#pragma once
// The extension's principal object: one per File Provider domain, that is one
// bucket of one organization's Drive. It answers the system's item requests
// and hands out enumerators, all through a sync engine that it builds on the
// first request that needs one, from the domain identifier and the container
// files the Mac app left in the shared app-group container.
//
// The system calls in on threads of its own, many at once. The engine cache is
// guarded by one lock, held for a whole build, so concurrent first requests
// share one engine. Each request keeps its own reference to the engine it
// started with: dropping the cached engine never cuts a running request short.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "VabeDrive/FileProviderItem.h"
#include "VabeKit/sync/DriveSync.h"
#include "platform/fileprovider/FileProviderEnumeration.h"
#include "platform/fileprovider/FileProviderManager.h"
#include "platform/fileprovider/FileProviderReplicatedExtension.h"
#include "platform/fileprovider/FileProviderTypes.h"
#include "platform/system/Logger.h"
#include "platform/tasks/Progress.h"
#include "platform/tasks/TaskGroup.h"

namespace VabeDrive {

// The extension's one logger.
const platform::Logger& driveLog();

class FileProviderExtension final : public platform::FileProviderReplicatedExtension,
                                    public std::enable_shared_from_this<FileProviderExtension> {
  struct Passkey {};

 public:

  // The engine's settings.
  static constexpr std::int64_t partSize = 64 * 1024 * 1024;
  static constexpr std::int64_t folderMoveLimit = 1000;

  // Looks up the domain's manager and nothing else: no file, database or network.
  static std::shared_ptr<FileProviderExtension> make(platform::FileProviderDomain domain);
  FileProviderExtension(Passkey, platform::FileProviderDomain domain);
  FileProviderExtension(const FileProviderExtension&) = delete;
  FileProviderExtension& operator=(const FileProviderExtension&) = delete;
  // Removes the private scratch folder it made, when nothing is left in it.
  ~FileProviderExtension() override;

  const platform::FileProviderDomain& domain() const noexcept { return domain_; }
  const std::shared_ptr<platform::FileProviderManager>& manager() const noexcept { return manager_; }

  // --- The engine cache ---------------------------------------------------------

  // The cached engine, built first when there is none. Throws:
  // - File Provider error -2001 when there is no app-group container;
  // - -1000 for an identifier that is not "org/bucket", a missing domain.json or
  //   credential.json, or an endpoint that is not a URL with a host;
  // - a container file's read or decoding error, and the state store's error, unchanged;
  // - the file system's error when no private scratch folder can be made.
  // Nothing is cached after a failure, so the next call tries every step again.
  std::shared_ptr<VabeKit::DriveSync> engine();
  // The system tears the domain down: the cached engine goes; running requests keep theirs.
  void invalidate() override;
  // Drops the cached engine after a not-authenticated failure, so that the next
  // request reads the container files again. Every failed request calls it.
  void forgetAfter(const std::exception_ptr& error);
  // Tells the system that changes wait in the working set, when the engine has
  // pending ids and there is a manager. Returns at once; a failed signal is logged.
  void signalIfPending(const std::shared_ptr<VabeKit::DriveSync>& engine) noexcept;

  // --- Item requests ---------------------------------------------------------------

  // Every request but the lookup runs as a task behind the progress it gives at
  // once; cancelling the progress cancels the task. Failures reach the
  // completion mapped for the system, after a rejected key dropped the engine.
  // Create, modify and delete signal the working set afterwards whether they
  // succeeded or not (a failure obtains the engine anew for it); a fetch only
  // after it succeeded; the lookup and a re-import never.

  // Answers before it returns, from the state store.
  std::shared_ptr<platform::Progress> itemFor(const platform::FileProviderItemIdentifier& identifier,
                                              const platform::FileProviderRequest& request,
                                              ItemCompletion completionHandler) override;
  // Downloads what the bucket holds now (the version asked for is not read) into
  // the scratch folder; the file is the system's from then on. The total is the
  // stored size.
  std::shared_ptr<platform::Progress> fetchContentsFor(const platform::FileProviderItemIdentifier& identifier,
                                                       const std::optional<platform::FileProviderItemVersion>& version,
                                                       const platform::FileProviderRequest& request,
                                                       FetchCompletion completionHandler) override;
  // A folder becomes a local row; a file is uploaded where nothing is stored
  // yet, its completed count following the bytes sent (the total is the
  // template's size). A name taken by the same item, when the system says it
  // may exist, is taken over. A re-import (may exist, no folder, no contents)
  // is answered before it returns: the stored item and "fetch it", or nothing.
  std::shared_ptr<platform::Progress> createItemBasedOn(const platform::FileProviderItemProtocol& itemTemplate,
                                                        platform::FileProviderItemFields fields,
                                                        const std::optional<std::filesystem::path>& contents,
                                                        platform::FileProviderCreateItemOptions options,
                                                        const platform::FileProviderRequest& request,
                                                        WriteCompletion completionHandler) override;
  // Renames, moves and writes new contents over the base version. The engine's
  // counts of done and in all become the progress's completed and total counts.
  std::shared_ptr<platform::Progress> modifyItem(const platform::FileProviderItemProtocol& item,
                                                 const platform::FileProviderItemVersion& baseVersion,
                                                 platform::FileProviderItemFields changedFields,
                                                 const std::optional<std::filesystem::path>& contents,
                                                 platform::FileProviderModifyItemOptions options,
                                                 const platform::FileProviderRequest& request,
                                                 WriteCompletion completionHandler) override;
  // Deletes a file at its base version, or a folder (with its contents when the
  // options say recursive). The total is one unit.
  std::shared_ptr<platform::Progress> deleteItem(const platform::FileProviderItemIdentifier& identifier,
                                                 const platform::FileProviderItemVersion& baseVersion,
                                                 platform::FileProviderDeleteItemOptions options,
                                                 const platform::FileProviderRequest& request,
                                                 DeleteCompletion completionHandler) override;

  // --- Enumerators -----------------------------------------------------------------

  // The working set's, the trash's (empty), or a folder's enumerator. Never
  // touches the engine and never fails.
  std::shared_ptr<platform::FileProviderEnumerator> enumeratorFor(
      const platform::FileProviderItemIdentifier& containerItemIdentifier,
      const platform::FileProviderRequest& request) override;

  // --- For the process that hosts the extension -----------------------------------

  // The tasks of requests and enumerations; a host waits for them before it ends.
  platform::TaskGroup& tasks() noexcept { return tasks_; }
  bool waitForTasks(std::chrono::milliseconds timeout) override { return tasks_.waitForAll(timeout); }

 private:
  std::shared_ptr<VabeKit::DriveSync> build();
  std::filesystem::path scratchFolder();
  // The failure path of create, modify and delete: the completion has had the
  // error; the working set is signalled with the engine obtained anew.
  void signalAfterFailure() noexcept;

  const platform::FileProviderDomain domain_;
  const std::shared_ptr<platform::FileProviderManager> manager_;
  std::mutex lock_;  // guards cached_, held for a whole build
  std::shared_ptr<VabeKit::DriveSync> cached_;
  std::optional<std::filesystem::path> privateScratch_;  // made on the first build without a manager's folder
  platform::TaskGroup tasks_;
};

}  // namespace VabeDrive
