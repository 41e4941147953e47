#pragma once
// The host's side of an enumeration: an observer that collects one page or one
// change batch, and a future the host waits on for it. The first finishing call
// is the answer; the extension must not make another, and one that comes is ignored.
#include <cstdint>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/fileprovider/FileProviderEnumeration.h"

namespace host {

struct PageAnswer {
  platform::FileProviderItems items;
  std::optional<platform::FileProviderPage> nextPage;
};

struct ChangeAnswer {
  platform::FileProviderItems updated;
  std::vector<platform::FileProviderItemIdentifier> deleted;
  platform::FileProviderSyncAnchor anchor;
  bool moreComing = false;
};

class PageObserver final : public platform::FileProviderEnumerationObserver {
 public:
  explicit PageObserver(std::optional<std::int64_t> suggestedPageSize) : suggestedPageSize_(suggestedPageSize) {}

  std::future<PageAnswer> answer() { return promise_.get_future(); }

  void didEnumerateItems(platform::FileProviderItems items) override;
  void finishEnumeratingUpToPage(std::optional<platform::FileProviderPage> nextPage) override;
  void finishEnumeratingWithError(std::exception_ptr error) override;
  std::optional<std::int64_t> suggestedPageSize() const override { return suggestedPageSize_; }

 private:
  std::optional<std::int64_t> suggestedPageSize_;
  std::mutex mutex_;
  bool finished_ = false;
  PageAnswer collected_;
  std::promise<PageAnswer> promise_;
};

class ChangeObserver final : public platform::FileProviderChangeObserver {
 public:
  std::future<ChangeAnswer> answer() { return promise_.get_future(); }

  void didUpdateItems(platform::FileProviderItems items) override;
  void didDeleteItemsWithIdentifiers(std::vector<platform::FileProviderItemIdentifier> identifiers) override;
  void finishEnumeratingChangesUpToSyncAnchor(platform::FileProviderSyncAnchor anchor, bool moreComing) override;
  void finishEnumeratingWithError(std::exception_ptr error) override;

 private:
  std::mutex mutex_;
  bool finished_ = false;
  ChangeAnswer collected_;
  std::promise<ChangeAnswer> promise_;
};

}  // namespace host
