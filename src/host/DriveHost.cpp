#include "host/DriveHost.h"

#include <algorithm>
#include <exception>
#include <iomanip>
#include <utility>

#include "VabeDrive/FileProviderItem.h"
#include "VabeKit/TerminalText.h"
#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveText.h"
#include "VabeKit/sync/DriveSync.h"
#include "host/HostDomains.h"
#include "host/HostFailure.h"
#include "host/HostPaths.h"
#include "host/HostProgress.h"
#include "host/HostTemplates.h"
#include "host/PinnedLocalFile.h"
#include "platform/fileprovider/FileProviderError.h"
#include "platform/fileprovider/FileProviderItemTemplate.h"
#include "platform/posix/TemporaryDirectory.h"
#include "platform/posix/WorkFolder.h"
#include "platform/tasks/LockWaits.h"

namespace host {

namespace fs = std::filesystem;
namespace Container = platform::FileProviderContainer;
namespace Field = platform::FileProviderItemField;

namespace {
const std::string temporaryFolderPrefix = "vabe-drive-host-";
}  // namespace

DriveHost::DriveHost(DriveHostSettings settings, std::ostream& out) : settings_(std::move(settings)), out_(out) {
  const auto parsed = VabeKit::DriveDomainID::parse(settings_.domain);
  if (!parsed) throw HostError("not a domain identifier (organization/bucket): " + VabeKit::quotedText(settings_.domain));
  container_ = hostContainer(settings_);
  const VabeKit::DriveDomainFiles files(container_, parsed->org);
  stateFile_ = files.directory / ("host-" + VabeKit::DriveDomainFiles::safe(parsed->bucket) + ".json");
  stateDatabase_ = files.state(parsed->bucket);
  domainConfig_ = files.config();
  bucket_ = parsed->bucket;
  state_ = HostState::loadFrom(stateFile_);

  // The domain's temporary folder holds the engine's downloads: one that a
  // crashed host left behind goes now, and this one is marked as in use. A
  // $TMPDIR that cannot be used is named as the cause, not the user's paths.
  const auto temporary = platform::temporaryDirectory();
  platform::sweepLeftWorkFolders(temporary.path, temporaryFolderPrefix);
  try {
    temporaryFolder_ = std::make_unique<platform::WorkFolder>(temporary.path, temporaryFolderPrefix);
  } catch (const fs::filesystem_error& error) {
    throw TemporaryFolderUnusable(temporary, error.code());
  }
  manager_ = std::make_shared<platform::FileProviderManager>(
      temporaryFolder_->path(), [signals = signals_](const auto&, platform::FileProviderManager::Completion completion) {
        // Taken up once the request that signalled has ended.
        signals->fetch_add(1);
        if (completion) completion(nullptr);
      });
  platform::FileProviderManager::install(settings_.domain, manager_);
  extension_ = VabeDrive::FileProviderExtension::make(
      {settings_.domain, VabeKit::DriveDomainID::displayName(parsed->bucket, std::nullopt)});
}

DriveHost::~DriveHost() {
  beforeRemoval_.reset();  // before the extension closes the database
  extension_->invalidate();
  // Tasks still running end at a cancellation; one the user cut short has a moment more.
  // A call that gave up on a request (interrupted, nothing moved for the timeout, or
  // failing) has waited all it may: what it cancelled has that moment too, and work
  // that still runs then (a listing others share, which no waiter may stop) ends
  // with the process. Another wait of the whole timeout would double it.
  const bool gaveUp = cutShort_ || std::uncaught_exceptions() > 0 || settings_.interrupt.stop_requested();
  if (gaveUp || (!waitForTasks(settings_.timeout) && settings_.interrupt.stop_requested()))
    extension_->waitForTasks(cancelGrace);
  platform::FileProviderManager::uninstall(settings_.domain);
  temporaryFolder_.reset();
}

// --- Waiting for the extension --------------------------------------------------------

template <class T>
DriveHost::Waited DriveHost::waitFor(std::future<T>& answer, const std::function<std::int64_t()>& moved) {
  // In short slices, so that an interrupt is seen at once whatever the timeout.
  // The timeout counts from the last sign of progress: a transfer that keeps
  // moving is never cut off, however long it takes.
  std::int64_t lastMoved = moved ? moved() : 0;
  auto deadline = std::chrono::steady_clock::now() + settings_.timeout;
  // Read as the wait ends, before anything is cancelled: what the request waited for then.
  const auto ended = [this](Wait how) {
    cutShort_ = true;
    return Waited{how, waitsOnDatabase(how == Wait::timedOut)};
  };
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (answer.wait_for(std::clamp<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(1),
                                                                         std::chrono::milliseconds(50))) ==
        std::future_status::ready)
      return {};
    if (settings_.interrupt.stop_requested()) return ended(Wait::interrupted);
    if (moved) {
      if (const auto now = moved(); now != lastMoved) {
        lastMoved = now;
        deadline = std::chrono::steady_clock::now() + settings_.timeout;
        continue;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return ended(Wait::timedOut);
  }
}

bool DriveHost::waitForTasks(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!extension_->waitForTasks(std::chrono::milliseconds(50))) {
    if (settings_.interrupt.stop_requested() || std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

bool DriveHost::waitsOnDatabase(bool mostOfTheTimeout) const {
  const auto waited = platform::LockWaits::waitingFor();
  // A wait that ran out is the database's when the database held it up for most of the
  // time; a short wait for another writer on the way is not what held it up.
  return waited && (!mostOfTheTimeout || *waited * 2 >= settings_.timeout);
}

std::chrono::seconds DriveHost::timeoutSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(settings_.timeout);
}

std::string DriveHost::idleText() const { return "nothing moved for " + std::to_string(timeoutSeconds().count()) + " s"; }

std::exception_ptr DriveHost::databaseWaitRanOut() const {
  return std::make_exception_ptr(StateDatabaseWait(stateDatabase_, timeoutSeconds()));
}

template <class T>
T DriveHost::await(std::future<T>& answer, const std::string& what, const std::function<void()>& cancel) {
  const Waited wait = waitFor(answer);
  if (wait.how == Wait::answered) return answer.get();  // the extension's failure, as it gave it
  if (cancel) cancel();
  if (wait.how == Wait::interrupted)
    throw HostInterrupted(what + " was cancelled" + (wait.onDatabase ? " " + whileWaitingForDatabase() : ""));
  if (wait.onDatabase) std::rethrow_exception(databaseWaitRanOut());
  throw NothingMoved::noAnswerTo(what, timeoutSeconds());
}

std::optional<DriveHost::Outcome> DriveHost::doneOnDriveOnly(Outcome outcome, const RequestWords& words,
                                                             Waited wait) {
  if (words.done.empty() || !isDoneOnDrive(outcome.error)) return std::nullopt;
  if (wait.how == Wait::interrupted) throw HostInterrupted(words.done + "; this Mac will show it after the next call");
  std::exception_ptr why = outcome.error;
  if (wait.how == Wait::timedOut) why = wait.onDatabase ? databaseWaitRanOut() : std::make_exception_ptr(HostError(idleText()));
  outcome.notRecorded = failureReason(why, failurePlaces());
  return outcome;
}

std::stop_token DriveHost::furtherInterrupt(Wait how) const {
  return how == Wait::interrupted ? settings_.interruptAgain : settings_.interrupt;
}

bool DriveHost::engineLooks() const noexcept {
  try {
    return extension_->engine()->isLooking();
  } catch (...) {
    return false;  // no engine: no look either
  }
}

DriveHost::AfterCancel DriveHost::waitAfterCancel(const std::function<bool(std::chrono::milliseconds)>& ended,
                                                  std::stop_token further) {
  const auto begun = std::chrono::steady_clock::now();
  const auto grace = begun + cancelGrace;
  const auto longest = grace + VabeKit::DriveSync::lookAfterCutShort;
  for (;;) {
    if (ended(std::chrono::milliseconds(50))) return AfterCancel::ended;
    if (further.stop_requested()) return AfterCancel::furtherInterrupt;
    const auto now = std::chrono::steady_clock::now();
    if (now >= longest || (now >= grace && !engineLooks())) return AfterCancel::noAnswer;
  }
}

DriveHost::Outcome DriveHost::endEarly(const std::shared_ptr<platform::Progress>& progress,
                                       std::future<Outcome>& answer, const RequestWords& words, Waited wait,
                                       bool allTasks) {
  // As the system's cancel: the request's task stops, undoes what it began
  // (an unfinished upload is aborted) and answers with the cancelled error;
  // one cut short on its way to the Drive first looks at what the Drive holds.
  progress->cancel();
  const auto deadline = std::chrono::steady_clock::now() + cancelGrace;
  const auto ended = waitAfterCancel(
      [&answer](std::chrono::milliseconds slice) { return answer.wait_for(slice) == std::future_status::ready; },
      furtherInterrupt(wait.how));
  if (allTasks) {
    extension_->waitForTasks(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max<std::chrono::steady_clock::duration>(deadline - std::chrono::steady_clock::now(), {})));
  }
  // A wait for another process says which one, and on what.
  std::exception_ptr held;
  // What the request did to the Drive cannot be told: cut short on its way, or
  // no answer yet. Said only of requests that ask something of the Drive.
  bool unknown = ended != AfterCancel::ended;
  if (ended == AfterCancel::ended) {
    Outcome outcome = answer.get();
    // Done as it was cancelled: the Drive and this Mac hold it.
    if (!outcome.error) return outcome;
    if (auto done = doneOnDriveOnly(outcome, words, wait)) return *done;
    if (isHeldElsewhere(outcome.error)) held = outcome.error;
    unknown = mayBeDoneOnDrive(outcome.error);
  }
  unknown = unknown && !words.done.empty();
  const std::string how = ended == AfterCancel::furtherInterrupt
                               ? ", and a further interrupt ended the wait for what it left"
                           : ended == AfterCancel::noAnswer ? ", and did not end in time to tell what it left"
                                                            : " after it had gone out in full";
  if (wait.how == Wait::interrupted) {
    if (unknown)
      throw HostInterrupted(words.what + " was cancelled" + how + "; " + words.mayBeLeft, HostError::MayHaveLanded{});
    const std::string why = held              ? " while " + heldElsewhereReason(held)
                            : wait.onDatabase ? " " + whileWaitingForDatabase()
                                              : "";
    throw HostInterrupted(words.what + " was cancelled" + why + "; " + words.leftAfterCancel);
  }
  if (held) std::rethrow_exception(held);
  if (wait.onDatabase) std::rethrow_exception(databaseWaitRanOut());
  throw NothingMoved::stopped(words.what, unknown ? "it was cancelled" + how + "; " + words.mayBeLeft : "it was cancelled",
                              timeoutSeconds(), unknown);
}

DriveHost::Outcome DriveHost::finish(std::shared_ptr<platform::Progress> progress, std::future<Outcome> answer,
                                     const RequestWords& words, bool live) {
  const std::int64_t startTotal = progress->totalUnitCount();
  if (onProgress) onProgress(progress);
  Waited wait;
  {
    std::optional<LiveProgress> shown;
    if (live && settings_.liveProgress) shown.emplace(progress, *settings_.liveProgress, words.what);
    // Bytes received, and bytes sent once the other side took them, count as progress.
    wait = waitFor(answer, [&progress] { return progress->completedUnitCount(); });
  }
  Outcome outcome;
  if (wait.how != Wait::answered) {
    outcome = endEarly(progress, answer, words, wait, true);
  } else {
    // The request signals after it answered: its task ends a moment later.
    waitForTasks(settings_.timeout);
    outcome = answer.get();
  }
  outcome.startTotal = startTotal;
  outcome.total = progress->totalUnitCount();
  outcome.completed = progress->completedUnitCount();
  if (outcome.notRecorded) return outcome;
  if (outcome.error) {
    // Carried out on the Drive, but not recorded here: not a failure of the command.
    if (auto done = doneOnDriveOnly(outcome, words, wait)) return *done;
    followSignals();
    std::rethrow_exception(outcome.error);
  }
  return outcome;
}

void DriveHost::tellNotRecorded(const std::string& done, const Outcome& outcome) {
  out_ << done << "; this Mac will show it after the next call\n"
       << "  this Mac could not record it yet: " << outcome.notRecorded.value_or("") << "\n";
}

void DriveHost::showProgress(const Outcome& outcome) {
  out_ << "  progress: total " << outcome.startTotal << " when asked, " << outcome.completed << "/" << outcome.total
       << " at the end\n";
}

// --- The anchor and the changes -------------------------------------------------------

void DriveHost::save() { state_.saveTo(stateFile_); }

bool DriveHost::prepare() {
  if (state_.anchor) return false;
  out_ << "The system lists the working set (it holds no anchor for this domain yet)\n";
  relist();
  return true;
}

void DriveHost::relist() {
  auto enumerator = system().enumeratorFor(Container::workingSet, {});
  std::size_t items = 0, pages = 0;
  platform::FileProviderPage next = platform::FileProviderInitialPage::sortedByName;
  for (;;) {
    auto answer = page(*enumerator, next);
    ++pages;
    items += answer.items.size();
    if (!answer.nextPage) break;
    next = std::move(*answer.nextPage);
  }
  std::promise<std::optional<platform::FileProviderSyncAnchor>> current;
  auto anchor = current.get_future();
  enumerator->currentSyncAnchor([&current](auto given) { current.set_value(std::move(given)); });
  state_.anchor = await(anchor, "the current sync anchor", [&] { enumerator->invalidate(); });
  enumerator->invalidate();
  save();
  out_ << "  working set: " << items << " item" << (items == 1 ? "" : "s") << " in " << pages << " page"
       << (pages == 1 ? "" : "s") << "; anchor " << (state_.anchor ? "kept" : "not given yet") << "\n";
}

void DriveHost::followChanges(bool showEmpty, bool eachItem) {
  if (!state_.anchor) {
    relist();
    return;
  }
  auto enumerator = system().enumeratorFor(Container::workingSet, {});
  for (bool more = true; more;) {
    auto observer = std::make_shared<ChangeObserver>();
    auto answer = observer->answer();
    // The rows of the items this batch deletes go with it: their paths are read first.
    std::optional<StoredPaths> before;
    if (eachItem) before.emplace(stateDatabase_);
    enumerator->enumerateChangesFor(observer, *state_.anchor);
    ChangeAnswer batch;
    try {
      batch = await(answer, "a change request", [&] { enumerator->invalidate(); });
      tellLeftOut();
    } catch (const platform::PlatformError& error) {
      if (!error.isFileProvider(platform::FileProviderErrorCode::syncAnchorExpired)) throw;
      out_ << "  the anchor expired: the system lists the working set again\n";
      relist();
      return;
    }
    if (showEmpty || !batch.updated.empty() || !batch.deleted.empty()) {
      out_ << "  changes: " << batch.updated.size() << " updated, " << batch.deleted.size() << " deleted"
           << (batch.moreComing ? ", more to come" : "") << "\n";
    }
    for (const auto& item : batch.updated) {
      if (!eachItem) break;
      const std::string path = pathOf(item);
      shownPaths_[item->itemIdentifier()] = path;
      out_ << "    updated  " << std::left << std::setw(40) << path << " " << sizeText(item) << "\n";
    }
    for (const auto& identifier : batch.deleted) {
      if (eachItem) out_ << "    deleted  " << deletedPath(before ? &*before : nullptr, identifier) << "\n";
    }
    state_.anchor = std::move(batch.anchor);
    save();
    more = batch.moreComing;
  }
  enumerator->invalidate();
}

void DriveHost::followSignals(bool eachItem) noexcept {
  if (signals_->exchange(0) == 0) return;
  out_ << "  the Drive's listing on this Mac changed; catching up\n";
  try {
    followChanges(true, eachItem);
  } catch (...) {
    out_ << "  could not catch up: " << failureReason(std::current_exception(), failurePlaces()) << "\n";
  }
}

std::string DriveHost::deletedPath(const StoredPaths* before,
                                   const platform::FileProviderItemIdentifier& identifier) const {
  std::optional<std::string> path = before ? before->pathOf(identifier) : std::nullopt;
  if (!path && beforeRemoval_) path = beforeRemoval_->pathOf(identifier);
  if (!path) {
    if (auto shown = shownPaths_.find(identifier); shown != shownPaths_.end()) return shown->second;
    // Deleted by a call that ended before this one could read its row: the
    // identifier still says where the item was first stored.
    if (auto first = VabeKit::DriveItemMapper::mintedPathOf(identifier))
      return VabeKit::visibleText(*first) + " (where it was first stored; it may have moved since)";
    return "(its path is no longer known here; identifier " + VabeKit::visibleText(identifier) + ")";
  }
  return VabeKit::visibleText(*path);
}

// --- Items and paths --------------------------------------------------------------------

PageAnswer DriveHost::page(platform::FileProviderEnumerator& enumerator, const platform::FileProviderPage& from) {
  auto observer = std::make_shared<PageObserver>(settings_.pageSize);
  auto answer = observer->answer();
  enumerator.enumerateItemsFor(observer, from);
  auto answered = await(answer, "a listing", [&] { enumerator.invalidate(); });
  tellLeftOut();
  return answered;
}

void DriveHost::tellLeftOut() {
  VabeKit::DriveSync::LeftOutKeys leftOut;
  try {
    leftOut = extension_->engine()->lastLeftOut();
  } catch (...) {
    return;  // no engine: no listing either
  }
  if (leftOut.report == toldReport_) return;
  toldReport_ = leftOut.report;
  if (leftOut.count == 0) return;
  std::string why;
  for (const auto& [reason, count] : leftOut.reasons) {
    if (!why.empty()) why += ", ";
    why += std::to_string(count) + " with " + reason;
  }
  const bool one = leftOut.count == 1;
  out_ << "  the Drive's " << (leftOut.fromFeed ? "change feed" : "listing") << " held " << leftOut.count
       << (one ? " key that names" : " keys that name") << " no path an item can have (" << why << "), so "
       << (one ? "it is" : "they are") << " left out; for example \"" << VabeKit::visibleText(leftOut.example)
       << "\"\n";
}

std::vector<DriveHost::Item> DriveHost::children(const Item& folder, std::size_t* pages) {
  auto enumerator = system().enumeratorFor(folder->itemIdentifier(), {});
  std::vector<Item> items;
  std::size_t count = 0;
  platform::FileProviderPage next = platform::FileProviderInitialPage::sortedByName;
  for (;;) {
    auto answer = page(*enumerator, next);
    ++count;
    items.insert(items.end(), answer.items.begin(), answer.items.end());
    if (!answer.nextPage) break;
    next = std::move(*answer.nextPage);
  }
  enumerator->invalidate();
  if (pages) *pages = count;
  return items;
}

DriveHost::Item DriveHost::itemWithIdentifier(const platform::FileProviderItemIdentifier& identifier) {
  auto promise = std::make_shared<std::promise<Item>>();
  auto answer = promise->get_future();
  system().itemFor(identifier, {}, [promise](Item item, std::exception_ptr error) {
    if (error) promise->set_exception(error);
    else promise->set_value(std::move(item));
  });
  return await(answer, "an item lookup");
}

std::optional<DriveHost::Item> DriveHost::childNamed(const Item& folder, const std::string& name) {
  return namedIn(children(folder), name);
}

std::optional<DriveHost::Item> DriveHost::namedIn(const std::vector<Item>& items, const std::string& name) {
  std::optional<Item> equivalent;
  for (auto& child : items) {
    if (child->filename() == name) return child;
    if (!equivalent && VabeKit::DriveText::equivalent(child->filename(), name)) equivalent = child;
  }
  return equivalent;
}

std::optional<DriveHost::Item> DriveHost::find(const std::string& path) {
  Item current = itemWithIdentifier(Container::root);
  for (const auto& name : componentsOf(path)) {
    if (!isFolder(current)) return std::nullopt;
    auto child = childNamed(current, name);
    if (!child) return std::nullopt;
    current = std::move(*child);
  }
  return current;
}

DriveHost::Item DriveHost::lookup(const std::string& path) {
  auto item = find(path);
  if (!item) throw HostError("nothing on the Drive at \"" + VabeKit::visibleText(path) + "\"");
  // As rm, mv and cp read "FILE/": a folder is meant, and a file is not one.
  if (path.ends_with('/') && !isFolder(*item)) throw HostError(VabeKit::quotedText(path) + " is a file, not a folder");
  return *item;
}

DriveHost::Item DriveHost::folderAt(const std::string& path, bool create, const std::vector<std::string>& then,
                                    std::vector<Item>* madeFolders) {
  const auto parts = componentsOf(path);
  Item current = itemWithIdentifier(Container::root);
  std::size_t there = 0;
  for (; there < parts.size(); ++there) {
    auto child = childNamed(current, parts[there]);
    if (!child) break;
    if (!isFolder(*child)) throw HostError(VabeKit::quotedText(joined(parts, there + 1)) + " is a file, not a folder");
    current = std::move(*child);
  }
  if (there == parts.size()) return current;
  if (!create) throw HostError("no folder on the Drive at " + VabeKit::quotedText(joined(parts, there + 1)));
  std::vector<std::string> made(parts.begin() + static_cast<std::ptrdiff_t>(there), parts.end());
  made.insert(made.end(), then.begin(), then.end());
  refuseUnusableNames(current, made);
  for (std::size_t i = there; i < parts.size(); ++i) {
    const auto folder = newFolderTemplate(current->itemIdentifier(), parts[i]);
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto progress = system().createItemBasedOn(
        folder, Field::filename | Field::parentItemIdentifier, std::nullopt, 0, {},
        [promise](Item item, platform::FileProviderItemFields, bool fetch, std::exception_ptr error) {
          promise->set_value({.item = std::move(item), .fetch = fetch, .error = error});
        });
    auto outcome = finish(progress, promise->get_future(), {"the new folder " + VabeKit::visibleText(joined(parts, i + 1))});
    out_ << "created folder " << VabeKit::visibleText(joined(parts, i + 1)) << "/ (a row on this Mac until a file lies beneath it)\n";
    showProgress(outcome);
    followSignals();
    current = std::move(outcome.item);
    if (madeFolders) madeFolders->push_back(current);
  }
  return current;
}

void DriveHost::removeFoldersMade(const std::vector<Item>& made) noexcept {
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
    try {
      // Its stored path: no lookup, which an interrupt would cut short.
      const auto* stored = dynamic_cast<const VabeDrive::FileProviderItem*>(folder->get());
      const std::string shown = VabeKit::visibleText(stored ? stored->item().path : (*folder)->filename() + "/");
      auto promise = std::make_shared<std::promise<std::exception_ptr>>();
      auto answer = promise->get_future();
      // Not recursive: a folder another call put something into meanwhile stays, and so do those around it.
      auto progress = system().deleteItem((*folder)->itemIdentifier(),
                                          (*folder)->itemVersion().value_or(platform::FileProviderItemVersion{}), 0,
                                          {}, [promise](std::exception_ptr error) { promise->set_value(error); });
      if (answer.wait_for(cancelGrace) != std::future_status::ready) {
        progress->cancel();
        return;
      }
      if (answer.get()) return;
      out_ << "removed the new folder " << shown << " again: nothing was put into it\n";
    } catch (...) {
      return;
    }
  }
}

void DriveHost::refuseUnusableNames(const Item& folder, const std::vector<std::string>& names) {
  // The extension's rule, asked before the first request: the items it answers
  // with carry their Drive path, which the rule on a path's length needs.
  const auto* stored = dynamic_cast<const VabeDrive::FileProviderItem*>(folder.get());
  std::string parent = stored ? stored->item().path : std::string();
  for (const auto& name : names) {
    if (auto reason = VabeKit::DriveItemMapper::refusalForName(name, parent)) {
      throw HostError("the Drive takes no item named \"" + VabeKit::visibleText(name) + "\" (" + *reason +
                      "), so nothing was made or changed");
    }
    parent = VabeKit::DriveItemMapper::childOf(parent, name, true);
  }
}

DriveHost::Item DriveHost::createFolder(const Item& parent, const std::string& name, const std::string& drivePath) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto answer = promise->get_future();
  auto progress = system().createItemBasedOn(
      newFolderTemplate(parent->itemIdentifier(), name), Field::filename | Field::parentItemIdentifier, std::nullopt,
      0, {}, [promise](Item item, platform::FileProviderItemFields, bool, std::exception_ptr error) {
        promise->set_value({.item = std::move(item), .error = error});
      });
  // Uploads in flight beside it are not waited for: only this request ends early.
  const RequestWords words{"the new folder " + VabeKit::visibleText(drivePath)};
  const Waited wait = waitFor(answer);
  auto outcome = wait.how == Wait::answered ? answer.get() : endEarly(progress, answer, words, wait, false);
  if (outcome.error) std::rethrow_exception(outcome.error);
  return outcome.item;
}

std::shared_ptr<platform::Progress> DriveHost::startUpload(
    const Item& folder, const std::string& name, std::shared_ptr<const PinnedLocalFile> localFile,
    const std::optional<Item>& existing, platform::FileProviderReplicatedExtension::WriteCompletion completion) {
  // The last look before the system reads it: this call holds its connections on the database by now.
  localFile->refuseStateDatabase(stateDatabase_);
  const fs::path handed = localFile->handed();
  const auto size = localFile->size();
  // The completion holds the pin: the path handed over leads to the pinned file
  // (and never to a descriptor opened later under its number) for as long as
  // the request may read it.
  auto holding = [pin = std::move(localFile), completion = std::move(completion)](
                     Item item, platform::FileProviderItemFields fields, bool fetch, std::exception_ptr error) {
    completion(std::move(item), fields, fetch, error);
  };
  if (existing) {
    return system().modifyItem(editedFileTemplate(*existing, size),
                               (*existing)->itemVersion().value_or(platform::FileProviderItemVersion{}),
                               Field::contents | Field::contentModificationDate, handed, 0, {}, std::move(holding));
  }
  return system().createItemBasedOn(newFileTemplate(folder->itemIdentifier(), name, size),
                                    Field::contents | Field::filename | Field::parentItemIdentifier, handed, 0, {},
                                    std::move(holding));
}

std::string DriveHost::conflictCopyPath(const Item& answer) {
  const auto* item = dynamic_cast<const VabeDrive::FileProviderItem*>(answer.get());
  if (!item || !item->conflictCopy()) return "";
  return pathOf(VabeDrive::FileProviderItem::make(*item->conflictCopy()));
}

std::string DriveHost::pathOf(const Item& item) {
  if (item->itemIdentifier() == Container::root) return "/";
  std::vector<std::string> names{item->filename()};
  auto parent = item->parentItemIdentifier();
  // Bounded: a broken parent chain must not loop.
  for (int depth = 0; parent != Container::root && depth < 256; ++depth) {
    try {
      auto folder = itemWithIdentifier(parent);
      names.push_back(folder->filename());
      parent = folder->parentItemIdentifier();
    } catch (...) {
      names.push_back("?");
      break;
    }
  }
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path += '/';
    path += *name;
  }
  // Only ever shown: a name from the Drive stays on its line.
  return VabeKit::visibleText(isFolder(item) ? path + "/" : path);
}

std::string DriveHost::childPath(const Item& folder, const std::string& name, bool ofFolder) {
  const std::string above = folder->itemIdentifier() == Container::root ? "" : pathOf(folder);
  return above + VabeKit::visibleText(name) + (ofFolder ? "/" : "");
}

}  // namespace host
