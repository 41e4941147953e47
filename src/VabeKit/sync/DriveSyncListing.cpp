// Priming: the full listing of the bucket into the store, the anchor it
// stores, and the folder and working-set pages served from the store.
#include <limits>

#include "platform/foundation/UUID.h"
#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/sync/DriveSync.h"
#include "VabeKit/sync/DriveSyncListingRelay.h"
#include "platform/tasks/Cancellation.h"

namespace VabeKit {

namespace {

constexpr int headPageSize = 1000;

// Drops hidden objects, and those whose keys name no reachable path, which are counted.
void keepShown(std::vector<DriveObject>& objects, DriveSync::LeftOutKeys* leftOut) {
  std::erase_if(objects, [&](const DriveObject& object) {
    if (!DriveItemMapper::isShown(object.path)) return true;
    auto reason = DriveItemMapper::unreachableReason(object.path);
    if (reason && leftOut) leftOut->add(object.path, std::move(*reason));
    return reason.has_value();
  });
}

void mergeTouched(DriveSyncState::Touched& into, DriveSyncState::Touched&& more) {
  if (into.ids.empty()) {
    into = std::move(more);
    return;
  }
  into.ids.merge(more.ids);
}

}  // namespace

void DriveSync::LeftOutKeys::add(const std::string& key, std::string reason) {
  if (count++ == 0) example = key;
  ++reasons[std::move(reason)];
}

DriveSync::LeftOutKeys DriveSync::lastLeftOut() const {
  std::lock_guard lock(leftOutLock_);
  return leftOut_;
}

void DriveSync::report(LeftOutKeys leftOut, bool fromFeed) {
  std::lock_guard lock(leftOutLock_);
  leftOut.report = leftOut_.report + 1;
  leftOut.fromFeed = fromFeed;
  leftOut_ = std::move(leftOut);
}

DriveSync::Touched DriveSync::prime(std::stop_token) {
  // The run belongs to no caller: it keeps the engine alive and ignores every
  // caller's cancellation, so a listing once started always ends.
  for (;;) {
    Listing listing = primeGate_.run(
        [self = shared_from_this()](std::stop_token runToken) { return self->listIntoStoreKeeping(true, runToken); });
    // A listing that kept no ids cannot say what it changed: once it has
    // ended, the gate is free for one that does.
    if (listing.keptIds) return std::move(listing.touched);
  }
}

DriveSync::Touched DriveSync::relistForChanges(std::stop_token) {
  Listing listing = primeGate_.run(
      [self = shared_from_this()](std::stop_token runToken) { return self->listIntoStoreKeeping(true, runToken); });
  if (!listing.keptIds) throw DriveSyncError::anchorExpired();
  return std::move(listing.touched);
}

void DriveSync::primeQuietly(std::stop_token) {
  primeGate_.run(
      [self = shared_from_this()](std::stop_token runToken) { return self->listIntoStoreKeeping(false, runToken); });
}

void DriveSync::ensurePrimed(std::stop_token stop) {
  if (state_->meta("primed") == "1") return;
  primeQuietly(stop);
}

DriveSync::Touched DriveSync::listIntoStore(std::stop_token stop) { return listIntoStoreKeeping(true, stop).touched; }

DriveSync::Listing DriveSync::listIntoStoreKeeping(bool keepIds, std::stop_token stop) {
  try {
    recoverOnce(stop);
    // Renames a crash or a failure left pending are settled first, so the
    // listing finds the bucket as the renames want it.
    settleLeftRenames(stop);
    // The replacement begins before anything is read from the Drive: it takes
    // the stamp, so rows written while the listing runs survive it, and the
    // renames in flight, which explain old paths the listing may see. Each
    // page goes into the store as it arrives, so the listing is never held whole.
    auto replacement = state_->beginReplacement(keepIds);
    auto head = feedHead(stop);
    Listing listing{{}, keepIds};
    LeftOutKeys leftOut;
    listTreeInto(
        [&](std::vector<DriveObject>& page) {
          auto touched = replacement.add(page);
          if (keepIds) mergeTouched(listing.touched, std::move(touched));
        },
        stop, &leftOut);
    auto dropped = replacement.finish();
    if (keepIds) mergeTouched(listing.touched, std::move(dropped));

    DriveSyncAnchor next;
    if (auto stored = storedAnchor()) {
      next.epoch = stored->epoch;
      if (head) {
        next.mode = DriveSyncAnchor::Mode::feed;
        next.position = *head;
      } else if (stored->position < std::numeric_limits<std::int64_t>::max()) {
        next.mode = DriveSyncAnchor::Mode::list;
        next.position = stored->position + 1;
      } else {
        // The listing count cannot grow further; a new history expires every
        // anchor held so far just as a new count would.
        next = {platform::newUUIDString(), DriveSyncAnchor::Mode::list, 1};
      }
    } else {
      auto epoch = state_->meta("epoch");
      next.epoch = epoch ? *epoch : platform::newUUIDString();
      next.mode = head ? DriveSyncAnchor::Mode::feed : DriveSyncAnchor::Mode::list;
      next.position = head ? *head : 1;
    }
    store(next);
    state_->setMeta("primed", "1");
    report(std::move(leftOut), false);
    return listing;
  } catch (...) {
    throw DriveSyncError::from(std::current_exception());
  }
}

std::optional<std::int64_t> DriveSync::feedHead(std::stop_token stop) {
  std::int64_t asked = 0;
  auto answer = client_.changesSince(asked, 1, stop);
  if (answer.kind == DriveFeedAnswer::Kind::unavailable) return std::nullopt;
  const DriveFeedPage* page = &answer.page;
  if (page->head) return page->head;
  std::int64_t cursor = page->next;
  bool hasMore = page->hasMore;
  while (hasMore) {
    // A cut page reports more while its position stands still; following it
    // would ask for the same page forever. Without a usable position the
    // listing stands on its own, as where no feed is offered.
    if (cursor <= asked) return std::nullopt;
    platform::checkCancellation(stop);
    asked = cursor;
    answer = client_.changesSince(asked, headPageSize, stop);
    if (answer.kind == DriveFeedAnswer::Kind::unavailable) return std::nullopt;
    page = &answer.page;
    cursor = page->next;
    hasMore = page->hasMore;
  }
  return cursor;
}

void DriveSync::listTreeInto(const std::function<void(std::vector<DriveObject>&)>& onPage, std::stop_token stop,
                             LeftOutKeys* leftOut) {
  auto pass = [&](std::vector<DriveObject>& objects) {
    keepShown(objects, leftOut);
    if (!objects.empty()) onPage(objects);
  };
  std::vector<std::string> folders;
  client_.listEach(
      "", "/",
      [&](DriveListPage& page) {
        pass(page.objects);
        // Hidden top-level areas are never listed.
        for (auto& folder : page.folders)
          if (DriveItemMapper::isShown(folder)) folders.push_back(std::move(folder));
      },
      stop);
  // The folders are fetched several at once while their pages are stored, in listing order.
  DriveSyncListingRelay::relay(client_, folders, pass, stop);
}

std::vector<DriveObject> DriveSync::listTree(std::stop_token stop) {
  std::vector<DriveObject> shown;
  listTreeInto(
      [&](std::vector<DriveObject>& page) {
        std::move(page.begin(), page.end(), std::back_inserter(shown));
      },
      stop);
  return shown;
}

DriveSync::Page DriveSync::childrenOf(const std::string& id, const std::optional<std::string>& after,
                                      std::int64_t limit, std::stop_token stop) {
  ensurePrimed(stop);
  settleLeftRenames(stop);
  auto folder = state_->itemWithId(id);
  if (!folder || !folder->isFolder) throw DriveSyncError::noSuchItem();
  // A negative size would read the whole folder (SQLite's LIMIT -1).
  if (limit <= 0) return {};
  Page page{state_->childrenOf(folder->path, after, limit), std::nullopt};
  if (!page.items.empty() && static_cast<std::int64_t>(page.items.size()) == limit) page.next = page.items.back().name;
  return page;
}

DriveSync::Page DriveSync::workingSetAfter(const std::optional<std::string>& after, std::int64_t limit,
                                           std::stop_token stop) {
  // Every first page lists again; the ids it touches are not reported here.
  if (!after) primeQuietly(stop);
  if (limit <= 0) return {};
  Page page{state_->allItemsAfter(after, limit), std::nullopt};
  if (!page.items.empty() && static_cast<std::int64_t>(page.items.size()) == limit) page.next = page.items.back().path;
  return page;
}

}  // namespace VabeKit
