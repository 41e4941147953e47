#pragma once
// The enumerators the extension hands to the system: a folder's children, the
// working set (every item the system should know, and the changes to them),
// and the trash, which holds nothing. Each enumeration runs as a task of its
// own and answers its own observer; paging and change detection are the engine's.
#include <memory>
#include <string>

#include "VabeDrive/TaskSlot.h"
#include "platform/fileprovider/FileProviderEnumeration.h"

namespace VabeDrive {

class FileProviderExtension;

// Lists nothing and reports no change; the kinds below list what they stand for.
class DriveEnumerator : public platform::FileProviderEnumerator {
 public:
  explicit DriveEnumerator(std::shared_ptr<FileProviderExtension> owner) : owner_(std::move(owner)) {}

  const std::shared_ptr<FileProviderExtension>& owner() const noexcept { return owner_; }

  // Cancels the enumeration started last.
  void invalidate() override;
  // Finishes at once: no items and no next page.
  void enumerateItemsFor(std::shared_ptr<platform::FileProviderEnumerationObserver> observer,
                         platform::FileProviderPage startingAt) override;
  // Finishes at once with the anchor given and nothing more to come.
  void enumerateChangesFor(std::shared_ptr<platform::FileProviderChangeObserver> observer,
                           platform::FileProviderSyncAnchor from) override;
  // Answers before it returns: the engine's current anchor, or none until the
  // bucket was listed once or when the engine cannot be had.
  void currentSyncAnchor(
      std::function<void(std::optional<platform::FileProviderSyncAnchor>)> completionHandler) override;

 protected:
  // Starts `operation` as the latest task, without cancelling the one before.
  void start(std::function<void(std::stop_token)> operation);

 private:
  std::shared_ptr<FileProviderExtension> owner_;
  TaskSlot task_;
};

// A folder's children by name, a page at a time.
class FolderEnumerator final : public DriveEnumerator {
 public:
  // `folderId` is the engine's id of the folder, "" for the root.
  FolderEnumerator(std::shared_ptr<FileProviderExtension> owner, std::string folderId)
      : DriveEnumerator(std::move(owner)), folderId_(std::move(folderId)) {}

  const std::string& folderId() const noexcept { return folderId_; }

  void enumerateItemsFor(std::shared_ptr<platform::FileProviderEnumerationObserver> observer,
                         platform::FileProviderPage startingAt) override;

 private:
  std::string folderId_;
};

// Every stored item by path, a page at a time (the first page lists the bucket
// again first), and the changes since an anchor.
class WorkingSetEnumerator final : public DriveEnumerator {
 public:
  using DriveEnumerator::DriveEnumerator;

  void enumerateItemsFor(std::shared_ptr<platform::FileProviderEnumerationObserver> observer,
                         platform::FileProviderPage startingAt) override;
  void enumerateChangesFor(std::shared_ptr<platform::FileProviderChangeObserver> observer,
                           platform::FileProviderSyncAnchor from) override;
};

// The trash: nothing is ever trashed.
class EmptyEnumerator final : public DriveEnumerator {
 public:
  using DriveEnumerator::DriveEnumerator;
};

}  // namespace VabeDrive
