#pragma once
// What the File Provider system asks of a replicated extension for one domain:
// the five item requests and the enumerators. Every item request answers with
// a progress at once and calls its completion exactly once, possibly later and
// on another thread; cancelling the progress asks the request to stop.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/fileprovider/FileProviderEnumeration.h"
#include "platform/fileprovider/FileProviderTypes.h"
#include "platform/tasks/Progress.h"

namespace platform {

class FileProviderReplicatedExtension {
 public:
  using Item = std::shared_ptr<const FileProviderItemProtocol>;
  using ItemCompletion = std::function<void(Item item, std::exception_ptr error)>;
  // The file (now the system's), the item it holds, or the error.
  using FetchCompletion =
      std::function<void(std::optional<std::filesystem::path> url, Item item, std::exception_ptr error)>;
  // The item as the provider keeps it, the fields the system must send again,
  // whether the system must download the contents, or the error.
  using WriteCompletion = std::function<void(Item item, FileProviderItemFields stillPendingFields,
                                             bool shouldFetchContent, std::exception_ptr error)>;
  using DeleteCompletion = std::function<void(std::exception_ptr error)>;

  virtual ~FileProviderReplicatedExtension() = default;

  // The system tears the domain down.
  virtual void invalidate() = 0;

  virtual std::shared_ptr<Progress> itemFor(const FileProviderItemIdentifier& identifier,
                                            const FileProviderRequest& request, ItemCompletion completionHandler) = 0;
  virtual std::shared_ptr<Progress> fetchContentsFor(const FileProviderItemIdentifier& identifier,
                                                     const std::optional<FileProviderItemVersion>& version,
                                                     const FileProviderRequest& request,
                                                     FetchCompletion completionHandler) = 0;
  // `itemTemplate` describes the new item; `contents` is a file the system
  // owns, absent for a folder and for an item the system only re-imports.
  virtual std::shared_ptr<Progress> createItemBasedOn(const FileProviderItemProtocol& itemTemplate,
                                                      FileProviderItemFields fields,
                                                      const std::optional<std::filesystem::path>& contents,
                                                      FileProviderCreateItemOptions options,
                                                      const FileProviderRequest& request,
                                                      WriteCompletion completionHandler) = 0;
  // `item` carries the new values of `changedFields`; `baseVersion` is the
  // version the change was made on.
  virtual std::shared_ptr<Progress> modifyItem(const FileProviderItemProtocol& item,
                                               const FileProviderItemVersion& baseVersion,
                                               FileProviderItemFields changedFields,
                                               const std::optional<std::filesystem::path>& contents,
                                               FileProviderModifyItemOptions options,
                                               const FileProviderRequest& request,
                                               WriteCompletion completionHandler) = 0;
  virtual std::shared_ptr<Progress> deleteItem(const FileProviderItemIdentifier& identifier,
                                               const FileProviderItemVersion& baseVersion,
                                               FileProviderDeleteItemOptions options,
                                               const FileProviderRequest& request,
                                               DeleteCompletion completionHandler) = 0;

  virtual std::shared_ptr<FileProviderEnumerator> enumeratorFor(const FileProviderItemIdentifier& containerItemIdentifier,
                                                                const FileProviderRequest& request) = 0;

  // Not the platform's: on Linux the process hosting the extension waits for
  // the extension's detached work before it ends. False when `timeout` passed first.
  virtual bool waitForTasks(std::chrono::milliseconds timeout) = 0;
};

}  // namespace platform
