#pragma once
// How the File Provider system lists a container and follows its changes: it
// asks an enumerator for a page of items or for the changes since an anchor,
// and the enumerator answers through the observer it was given, later and on
// any thread. Each request is answered by exactly one finishing call.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/fileprovider/FileProviderTypes.h"

namespace platform {

using FileProviderItems = std::vector<std::shared_ptr<const FileProviderItemProtocol>>;

class FileProviderEnumerationObserver {
 public:
  virtual ~FileProviderEnumerationObserver() = default;
  virtual void didEnumerateItems(FileProviderItems items) = 0;
  // Ends a page: the page to ask for next, or none at the end of the listing.
  virtual void finishEnumeratingUpToPage(std::optional<FileProviderPage> nextPage) = 0;
  virtual void finishEnumeratingWithError(std::exception_ptr error) = 0;
  // How many items the system would like per page, when it says.
  virtual std::optional<std::int64_t> suggestedPageSize() const { return std::nullopt; }
};

class FileProviderChangeObserver {
 public:
  virtual ~FileProviderChangeObserver() = default;
  virtual void didUpdateItems(FileProviderItems items) = 0;
  virtual void didDeleteItemsWithIdentifiers(std::vector<FileProviderItemIdentifier> identifiers) = 0;
  // Ends a batch: the anchor to ask from next, and whether more changes wait.
  virtual void finishEnumeratingChangesUpToSyncAnchor(FileProviderSyncAnchor anchor, bool moreComing) = 0;
  virtual void finishEnumeratingWithError(std::exception_ptr error) = 0;
  virtual std::optional<std::int64_t> suggestedBatchSize() const { return std::nullopt; }
};

class FileProviderEnumerator {
 public:
  virtual ~FileProviderEnumerator() = default;
  // The system needs the enumerator no more; work it started may stop.
  virtual void invalidate() = 0;
  virtual void enumerateItemsFor(std::shared_ptr<FileProviderEnumerationObserver> observer,
                                 FileProviderPage startingAt) = 0;
  virtual void enumerateChangesFor(std::shared_ptr<FileProviderChangeObserver> observer,
                                   FileProviderSyncAnchor from) = 0;
  // Answers the anchor the system would start following changes from, or none.
  virtual void currentSyncAnchor(std::function<void(std::optional<FileProviderSyncAnchor>)> completionHandler) = 0;
};

}  // namespace platform
