#pragma once
// Observers that play the File Provider system's side of an enumeration: they
// record every call, and a test waits (bounded) for the finishing one.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fileprovider/FileProviderEnumeration.h"

namespace testsupport {

// What an observer was told, in order.
struct ObservedEnumeration {
  std::vector<platform::FileProviderItems> itemBatches;  // didEnumerateItems / didUpdateItems, one entry a call
  std::vector<std::vector<platform::FileProviderItemIdentifier>> deletions;
  int finishes = 0;  // finishing calls of any kind; exactly one is right
  std::optional<platform::FileProviderPage> nextPage;
  std::optional<platform::FileProviderSyncAnchor> anchor;
  bool moreComing = false;
  std::exception_ptr error;

  // Identifiers of every item handed over, in order.
  std::vector<platform::FileProviderItemIdentifier> identifiers() const;
  std::vector<std::string> filenames() const;
};

class RecordingObserverBase {
 public:
  // Waits until the observer was finished; false when `timeout` passed first.
  bool waitForFinish(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  ObservedEnumeration observed() const;

 protected:
  template <class F>
  void record(F&& change, bool finishing) {
    {
      std::lock_guard lock(mutex_);
      change(observed_);
      if (finishing) ++observed_.finishes;
    }
    if (finishing) finished_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;
  ObservedEnumeration observed_;
};

class RecordingEnumerationObserver final : public platform::FileProviderEnumerationObserver,
                                           public RecordingObserverBase {
 public:
  explicit RecordingEnumerationObserver(std::optional<std::int64_t> suggestedPageSize = std::nullopt)
      : suggestedPageSize_(suggestedPageSize) {}
  void didEnumerateItems(platform::FileProviderItems items) override;
  void finishEnumeratingUpToPage(std::optional<platform::FileProviderPage> nextPage) override;
  void finishEnumeratingWithError(std::exception_ptr error) override;
  std::optional<std::int64_t> suggestedPageSize() const override { return suggestedPageSize_; }

 private:
  std::optional<std::int64_t> suggestedPageSize_;
};

class RecordingChangeObserver final : public platform::FileProviderChangeObserver, public RecordingObserverBase {
 public:
  void didUpdateItems(platform::FileProviderItems items) override;
  void didDeleteItemsWithIdentifiers(std::vector<platform::FileProviderItemIdentifier> identifiers) override;
  void finishEnumeratingChangesUpToSyncAnchor(platform::FileProviderSyncAnchor anchor, bool moreComing) override;
  void finishEnumeratingWithError(std::exception_ptr error) override;
};

}  // namespace testsupport
