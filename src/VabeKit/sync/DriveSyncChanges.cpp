// Change batches: the pending ids plus one feed page applied to the store, or
// a full listing where the anchor is in list mode or no feed is offered.
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/sync/DriveSync.h"
#include "VabeKit/model/DriveText.h"

namespace VabeKit {

namespace {

constexpr int feedPageSize = 500;
// Renames that ended this recently still steer the feed's changes.
constexpr std::chrono::seconds renameAftermath{3600};

using PendingRename = DriveSyncState::PendingRename;
using Kind = DriveChange::Kind;

bool isRemoval(const DriveChange& change) {
  return change.kind.value() == Kind::Case::deleteItem || change.kind.value() == Kind::Case::expire;
}

bool isSourceIn(const std::vector<PendingRename>& renames, std::string_view path) {
  return std::any_of(renames.begin(), renames.end(), [&](const PendingRename& r) { return r.isSourceOf(path); });
}

DriveChange rewritten(std::int64_t seq, Kind kind, std::string path) {
  DriveChange change;
  change.seq = seq;
  change.kind = std::move(kind);
  change.path = std::move(path);
  return change;
}

// JSON holds only text, so a key that is not UTF-8 reaches the feed with each
// bad sequence replaced by U+FFFD. Such a path may stand for several keys, or
// for none; taken as a key it would give them all one row, or make one that
// names nothing on the Drive.
bool mayStandForOtherBytes(std::string_view path) { return path.find("\xEF\xBF\xBD") != std::string_view::npos; }

// A change with such a path is applied by reading that path back from the
// server, which answers for exactly that text; the other side of a move is
// applied as the change says.
std::vector<DriveChange> withUnsurePathsReadBack(const DriveChange& change) {
  const bool pathUnsure = mayStandForOtherBytes(change.path);
  const bool fromUnsure = change.fromPath && mayStandForOtherBytes(*change.fromPath);
  if (change.kind.value() != Kind::Case::move) {
    if (!pathUnsure) return {change};
    return {rewritten(change.seq, Kind::access(), change.path)};
  }
  if (!pathUnsure && !fromUnsure) return {change};
  std::vector<DriveChange> parts;
  if (pathUnsure) {
    // The key left its old place for one that cannot be told.
    if (change.fromPath && !fromUnsure) parts.push_back(rewritten(change.seq, Kind::deleteItem(), *change.fromPath));
    parts.push_back(rewritten(change.seq, Kind::access(), change.path));
  } else {
    // The key is now where the change says, with its own object.
    DriveChange arrived = change;
    arrived.kind = Kind::put();
    arrived.fromPath.reset();
    parts.push_back(std::move(arrived));
  }
  if (fromUnsure) parts.push_back(rewritten(change.seq, Kind::access(), *change.fromPath));
  return parts;
}

// Steers a change around renames in flight and renames that ended lately.
std::vector<DriveChange> aroundRenames(const DriveChange& change, const std::vector<PendingRename>& pending,
                                       const std::vector<PendingRename>& ended) {
  const auto& p = change.path;
  const auto& f = change.fromPath;
  const bool isMove = change.kind.value() == Kind::Case::move;

  if (!pending.empty()) {
    const bool pathIsSource = isSourceIn(pending, p);
    const bool fromIsSource = f && isSourceIn(pending, *f);
    if (pathIsSource) {
      // A change at the server path of a rename in flight is the rename's own
      // doing; only a move onto it from elsewhere still clears the old place.
      if (isMove && f && !fromIsSource) return {rewritten(change.seq, Kind::deleteItem(), *f)};
      return {};
    }
    if (fromIsSource) {
      if (!isMove) return {};
      // A move away from a path renamed here: drop the row where the rename
      // put it, and read the new path from the server.
      std::string local = PendingRename::local(*f, pending);
      if (DriveText::equivalent(local, p)) return {rewritten(change.seq, Kind::access(), p)};
      return {rewritten(change.seq, Kind::deleteItem(), std::move(local)), rewritten(change.seq, Kind::access(), p)};
    }
  }
  if (!ended.empty() && (isSourceIn(ended, p) || (f && isSourceIn(ended, *f)))) {
    if (isRemoval(change)) return {change};
    std::vector<DriveChange> reads{rewritten(change.seq, Kind::access(), p)};
    if (f) reads.push_back(rewritten(change.seq, Kind::access(), *f));
    return reads;
  }
  return {change};
}

void add(DriveSync::Touched& into, const DriveSync::Touched& more) { into.merge(more); }

// Whether a feed page cannot carry the changes on from `position`: a page cut
// at an unreadable row that stands still (asked for again, it would come back
// the same), or a feed that was reset and now lies below the position.
bool isLost(const DriveFeedPage& page, std::int64_t position) {
  if (page.hasMore && page.next <= position) return true;
  if (page.head && *page.head < position) return true;
  return page.next < position;
}

}  // namespace

std::vector<DriveChange> DriveSync::rewrite(const DriveChange& change, const std::vector<PendingRename>& pending,
                                            const std::vector<PendingRename>& ended) {
  std::vector<DriveChange> out;
  for (const DriveChange& part : withUnsurePathsReadBack(change)) {
    auto steered = aroundRenames(part, pending, ended);
    std::move(steered.begin(), steered.end(), std::back_inserter(out));
  }
  return out;
}

void DriveSync::apply(const std::vector<DriveChange>& changes, Touched& touched, std::stop_token stop) {
  auto pending = state_->pendingRenames();
  auto ended = state_->endedRenamesSince(now_() - renameAftermath);
  std::vector<DriveChange> page;
  for (const auto& change : changes) {
    auto parts = rewrite(change, pending, ended);
    std::move(parts.begin(), parts.end(), std::back_inserter(page));
  }
  if (page.empty()) return;

  auto sourceRowExists = [&](const DriveChange& change) {
    const auto& from = change.fromPath;
    if (!from || !DriveItemMapper::isShown(*from)) return false;
    return state_->itemWithPath(*from).has_value();
  };

  // Every lookup goes out before the first write, so no write waits on the network.
  std::unordered_map<std::string, std::optional<DriveObject>> lookups;
  for (const auto& change : page) {
    if (!DriveItemMapper::isShown(change.path) || lookups.count(change.path)) continue;
    bool lookUp = true;  // access, other
    switch (change.kind.value()) {
      case Kind::Case::put:
        lookUp = !change.object();
        break;
      case Kind::Case::move:
        lookUp = !(change.object() && sourceRowExists(change));
        break;
      case Kind::Case::deleteItem:
      case Kind::Case::expire:
        lookUp = false;
        break;
      case Kind::Case::access:
      case Kind::Case::other:
        break;
    }
    if (lookUp) lookups.emplace(change.path, current(change.path, stop));
  }

  auto lookedUp = [&](const std::string& path) -> const std::optional<DriveObject>* {
    auto found = lookups.find(path);
    return found == lookups.end() ? nullptr : &found->second;
  };
  for (const auto& change : page) {
    const bool shown = DriveItemMapper::isShown(change.path);
    if (change.kind.value() == Kind::Case::move && sourceRowExists(change)) {
      // A move trusts its own object first and the lookup only without one.
      std::optional<DriveObject> object = change.object();
      if (!object) {
        if (auto value = lookedUp(change.path)) object = *value;
      }
      if (shown && object) add(touched, state_->moveFileFrom(*change.fromPath, *object, false));
      else add(touched, state_->removeFile(*change.fromPath, false));
    } else if (isRemoval(change)) {
      if (shown) add(touched, state_->removeFile(change.path, false));
    } else if (shown) {
      // put, access, other, and a move without a source row: the lookup wins,
      // also when it found nothing.
      std::optional<DriveObject> object;
      if (auto value = lookedUp(change.path)) object = *value;
      else object = change.object();
      if (object) add(touched, state_->upsertFile(*object));
      else add(touched, state_->removeFile(change.path, false));
    }
  }

  // The keys the page leaves on the Drive that no row stands for: those no
  // path can reach, and those the feed could only write with U+FFFD that the
  // server holds nothing at. A key moved away or deleted later in the page is
  // no longer there.
  std::vector<std::string> named;
  std::unordered_map<std::string, bool> there;
  auto says = [&](const std::string& path, bool present) {
    auto [at, fresh] = there.try_emplace(path, present);
    if (fresh) named.push_back(path);
    else at->second = present;
  };
  for (const auto& change : changes) {
    if (change.kind.value() == Kind::Case::move && change.fromPath) says(*change.fromPath, false);
    says(change.path, !isRemoval(change));
  }
  LeftOutKeys leftOut;
  for (const auto& path : named) {
    if (!there[path] || !DriveItemMapper::isShown(path)) continue;
    auto reason = DriveItemMapper::unreachableReason(path);
    if (!reason && mayStandForOtherBytes(path)) {
      if (auto value = lookedUp(path); value && !*value) reason = std::string(DriveItemMapper::notUtf8Reason);
    }
    if (reason) leftOut.add(path, std::move(*reason));
  }
  if (leftOut.count > 0) report(std::move(leftOut), true);
}

DriveChangeBatch DriveSync::changesFrom(const Data& anchorBytes, std::stop_token stop) {
  recoverOnce(stop);
  settleLeftRenames(stop);
  auto held = DriveSyncAnchor::make(anchorBytes);
  if (!held) throw DriveSyncError::anchorExpired();
  auto stored = storedAnchor();
  if (!stored || *stored != *held) throw DriveSyncError::anchorExpired();
  if (state_->meta("primed") != "1") throw DriveSyncError::anchorExpired();

  Touched touched = state_->takePending();
  try {
    bool moreComing = false;
    bool relist = stored->mode == DriveSyncAnchor::Mode::list;
    if (!relist) {
      auto answer = client_.changesSince(stored->position, feedPageSize, stop);
      if (answer.kind == DriveFeedAnswer::Kind::unavailable) {
        relist = true;
      } else {
        const DriveFeedPage& feedPage = answer.page;
        if (isLost(feedPage, stored->position)) {
          // The feed cannot say what changed since the anchor: list the
          // bucket, and let the system start over from the new anchor.
          add(touched, relistForChanges(stop));
          throw DriveSyncError::anchorExpired();
        }
        apply(feedPage.changes, touched, stop);
        store({stored->epoch, DriveSyncAnchor::Mode::feed, feedPage.next});
        moreComing = feedPage.hasMore;
      }
    }
    if (relist) add(touched, relistForChanges(stop));

    std::vector<std::string> ids(touched.ids.begin(), touched.ids.end());
    std::sort(ids.begin(), ids.end());
    DriveChangeBatch batch;
    for (const auto& id : ids) {
      if (id.empty()) continue;
      if (auto row = state_->itemWithId(id)) batch.updated.push_back(std::move(*row));
      // A row this batch made and deleted again (an object put and deleted
      // between two requests) was never shown to the system: nothing to report.
      else if (!touched.made.contains(id)) batch.deleted.push_back(id);
    }
    auto now = storedAnchor();
    batch.anchor = now ? now->data() : anchorBytes;
    batch.moreComing = moreComing;
    return batch;
  } catch (...) {
    auto failure = std::current_exception();
    try {
      state_->markPending(touched);
    } catch (...) {
      // The failure that ended the request is the one to report.
    }
    throw DriveSyncError::from(failure);
  }
}

}  // namespace VabeKit
