// The host's commands: each turns what the user asked into the system's requests.
#include <iomanip>
#include <system_error>

#include "VabeKit/TerminalText.h"
#include "VabeKit/domain/DriveDomain.h"
#include "host/DriveHost.h"
#include "host/HostFailure.h"
#include "host/HostLocalFile.h"
#include "host/HostPaths.h"
#include "host/HostTemplates.h"
#include "host/PinnedLocalFile.h"
#include "VabeKit/model/DriveText.h"
#include "platform/fileprovider/FileProviderError.h"
#include "platform/fileprovider/FileProviderItemTemplate.h"

namespace host {

namespace fs = std::filesystem;
using platform::FileProviderItemTemplate;
using platform::UniformType;
namespace Container = platform::FileProviderContainer;
namespace Field = platform::FileProviderItemField;

namespace {

// Whether the host ended a request early without learning what it left on the Drive.
bool mayHaveLanded(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const HostError& error) {
    return error.mayHaveLanded();
  } catch (const NothingMoved& error) {
    return error.mayHaveLanded();
  } catch (...) {
    return false;
  }
}

}  // namespace

void DriveHost::list(const std::string& folder) {
  // As the system does before it shows a folder: catch up with the Drive. When
  // the Drive cannot be reached, the folder still lists from what is stored here.
  std::optional<std::string> unreachable;
  if (!prepare()) {
    try {
      followChanges(false);
    } catch (const platform::PlatformError& error) {
      if (!error.isFileProvider(platform::FileProviderErrorCode::serverUnreachable)) throw;
      unreachable = failureReason(std::current_exception(), failurePlaces());
    }
  }
  const Item container = lookup(folder);
  if (!isFolder(container)) throw HostError(VabeKit::quotedText(folder) + " is a file, not a folder");
  std::size_t pages = 0;
  const auto items = children(container, &pages);
  out_ << pathOf(container) << "\n";
  for (const auto& item : items) {
    out_ << "  " << std::left << std::setw(7) << (isFolder(item) ? "folder" : "file") << std::right << std::setw(12)
         << sizeText(item) << "  " << std::left << std::setw(16) << dateText(item) << "  " << VabeKit::visibleText(item->filename())
         << (isFolder(item) ? "/" : "") << "\n";
  }
  out_ << "  " << items.size() << " item" << (items.size() == 1 ? "" : "s") << " in " << pages << " page"
       << (pages == 1 ? "" : "s") << "\n";
  if (unreachable) {
    out_ << "  answered from what this Mac stored, so changes made elsewhere since the last call may be missing:\n"
         << "  " << *unreachable << "\n";
  }
}

void DriveHost::get(const std::string& path, const fs::path& localFile) {
  prepare();
  const Item item = lookup(path);
  if (isFolder(item)) throw HostError(VabeKit::quotedText(path) + " is a folder; only files have contents");
  // The place beside the destination is taken before any byte comes, and goes
  // again with every way out but a placed file.
  const FetchTemporaryNames temporaryNames(VabeKit::DriveDomainFiles::root(container_) / "host-fetch-temporaries.key");
  FetchLanding landing(localFile, item->filename(), temporaryNames);
  // A file placed over the database would swap it under this call's own connections.
  if (landing.replaces(stateDatabase_))
    throw HostError(VabeKit::quotedText(landing.target().string()) + " is " + stateDatabaseRefusal);
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto progress = system().fetchContentsFor(
      item->itemIdentifier(), item->itemVersion(), {},
      [promise](std::optional<fs::path> url, Item fetched, std::exception_ptr error) {
        promise->set_value({.item = std::move(fetched), .url = std::move(url), .error = error});
      });
  auto outcome = finish(progress, promise->get_future(), {"the fetch of " + VabeKit::visibleText(path)}, true);
  const fs::path placed = landing.place(*outcome.url);
  out_ << "fetched " << pathOf(outcome.item) << " (" << sizeText(outcome.item) << " bytes) into " << VabeKit::visibleText(placed.string())
       << "\n";
  showProgress(outcome);
  followSignals();
}

DriveHost::Put DriveHost::put(const fs::path& localFile, const std::string& path) {
  // The local file first: a mistake here needs no word with the Drive.
  const HostError aFolder("\"" + VabeKit::visibleText(localFile.string()) +
                          "\" is a folder on this Mac: use put -r to upload it with everything in it");
  std::error_code error;
  const auto status = fs::status(localFile, error);
  if (!error && fs::is_directory(status)) throw aFolder;
  refuseSpecialFile(localFile, "put uploads only a regular file, or a folder with -r.");
  if (error || !fs::is_regular_file(status)) throw HostError(missingLocal(localFile, "file"));
  // From here on the file is the one pinned now, whatever becomes of its path.
  const auto pinned = std::make_shared<const PinnedLocalFile>(localFile, stateDatabase_);
  if (!pinned->size()) throw aFolder;  // a folder by now
  *handedFile_ = {pinned->handed().string(), localFile.string()};
  const std::int64_t size = *pinned->size();
  prepare();

  // As cp reads its target: a path ending in "/", or naming a folder on the
  // Drive, means into that folder under the file's own name.
  const std::string ownName = localFile.filename().string();
  const bool intoFolder = componentsOf(path).empty() || path.back() == '/';
  auto [folderPath, name] = intoFolder ? std::pair(path, ownName) : split(path);
  std::vector<Item> madeFolders;
  Item folder = folderAt(folderPath, true, {name}, &madeFolders);
  try {
    return putInto(folder, name, pinned, size, intoFolder, ownName);
  } catch (...) {
    // The folders made for a file that did not land go with it; not while the Drive may hold it.
    const auto failure = std::current_exception();
    if (!isDoneOnDrive(failure) && !mayBeDoneOnDrive(failure) && !mayHaveLanded(failure))
      removeFoldersMade(madeFolders);
    throw;
  }
}

DriveHost::Put DriveHost::putInto(Item folder, std::string name, const std::shared_ptr<const PinnedLocalFile>& localFile,
                                  std::int64_t size, bool intoFolder, const std::string& ownName) {
  auto siblings = children(folder);
  auto existing = namedIn(siblings, name);
  if (!intoFolder && existing && isFolder(*existing)) {
    folder = *existing;
    name = ownName;
    siblings = children(folder);
    existing = namedIn(siblings, name);
  }
  if (existing && isFolder(*existing))
    throw HostError("a folder holds the name \"" + pathOf(*existing) + "\" on the Drive: put the file under another name");
  if (!existing) refuseUnusableNames(folder, {name});

  auto promise = std::make_shared<std::promise<Outcome>>();
  auto completion = [promise](Item item, platform::FileProviderItemFields, bool fetch, std::exception_ptr error) {
    promise->set_value({.item = std::move(item), .fetch = fetch, .error = error});
  };
  const std::string shown = childPath(folder, name, false);
  const std::string put = "\"" + shown + "\" was put";
  // Over a stored file: new contents, written over the version the system knows.
  auto progress = startUpload(folder, name, localFile, existing, completion);
  if (!existing) {
    auto outcome = finish(progress, promise->get_future(), {"the upload of " + shown, put}, true);
    if (outcome.notRecorded) {
      tellNotRecorded(put, outcome);
      return Put::asAsked;
    }
    out_ << "created " << pathOf(outcome.item) << " (" << sizeText(outcome.item) << " bytes)\n";
    showProgress(outcome);
    followSignals();
    return Put::asAsked;
  }
  auto outcome = finish(progress, promise->get_future(), {"the edit of " + shown, put}, true);
  if (outcome.notRecorded) {
    tellNotRecorded(put, outcome);
    return Put::asAsked;
  }
  if (!outcome.fetch) {
    out_ << "updated " << pathOf(outcome.item) << " (" << sizeText(outcome.item) << " bytes)\n";
    showProgress(outcome);
    followSignals();
    return Put::asAsked;
  }
  // Someone changed the file first: their version stays, and these bytes went
  // up beside it as a new file, which the user must be able to find.
  out_ << "not updated: the Drive already held a newer version of " << pathOf(outcome.item) << " ("
       << sizeText(outcome.item) << " bytes), made elsewhere; it stays as it is\n";
  // The extension names the copy it made in its answer; an answer without one
  // leaves only the folder to point at.
  if (const std::string copy = conflictCopyPath(outcome.item); !copy.empty()) {
    out_ << "  your " << size << " bytes went up beside it as " << copy << "\n";
  } else {
    out_ << "  your " << size << " bytes went up beside it as a conflicted copy in " << pathOf(folder)
         << " (list it to see the copy's name)\n";
  }
  showProgress(outcome);
  followSignals();
  return Put::intoConflictedCopy;
}

void DriveHost::move(const std::string& from, const std::string& to) {
  prepare();
  const Item item = lookup(from);
  if (item->itemIdentifier() == Container::root) throw HostError("the top of the Drive stays where it is");
  Item parent;
  std::string name;
  // As mv reads a target ending in "/": into that folder, which must be there.
  if (!to.empty() && to.back() == '/') {
    auto target = find(to);
    if (!target) throw HostError("no folder on the Drive at " + VabeKit::quotedText(to) + " to move into");
    if (!isFolder(*target)) throw HostError(VabeKit::quotedText(to) + " is a file, not a folder");
    parent = *target;
    name = item->filename();
  } else if (auto target = find(to);
             target && isFolder(*target) && (*target)->itemIdentifier() != item->itemIdentifier()) {
    parent = *target;
    name = item->filename();
  } else {
    const auto [folderPath, last] = split(to);
    if (last.empty()) throw HostError("a new place needs a name");
    parent = folderAt(folderPath, false);
    name = last;
    if (name != item->filename()) refuseUnusableNames(parent, {name});
  }
  platform::FileProviderItemFields fields = 0;
  if (name != item->filename()) fields |= Field::filename;
  if (parent->itemIdentifier() != item->parentItemIdentifier()) fields |= Field::parentItemIdentifier;
  if (fields == 0) {
    out_ << "nothing to change: " << pathOf(item) << " is already there\n";
    return;
  }
  FileProviderItemTemplate changed;
  changed.identifier = item->itemIdentifier();
  changed.parent = parent->itemIdentifier();
  changed.name = name;
  changed.type = item->contentType();
  changed.size = item->documentSize();
  const std::string before = pathOf(item);
  const std::string moved = "\"" + before + "\" was " +
                            ((fields & Field::parentItemIdentifier) ? "moved" : "renamed") + " to \"" +
                            childPath(parent, name, isFolder(item)) + "\"";
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto progress = system().modifyItem(
      changed, item->itemVersion().value_or(platform::FileProviderItemVersion{}), fields, std::nullopt, 0, {},
      [promise](Item answer, platform::FileProviderItemFields, bool fetch, std::exception_ptr error) {
        promise->set_value({.item = std::move(answer), .fetch = fetch, .error = error});
      });
  // A move cut short may have reached the Drive, part of it too when it goes by copying.
  auto outcome = finish(progress, promise->get_future(),
                        {"the move of " + VabeKit::visibleText(from), moved, "the Drive holds it where it was",
                         "the Drive may have carried it out (part of it, for a folder moved by copying); the next "
                         "call settles it by what the Drive holds"});
  if (outcome.notRecorded) return tellNotRecorded(moved, outcome);
  // Another call moved the item first: its move stands, and this one was not made.
  if (!VabeKit::DriveText::equivalent(outcome.item->filename(), name) ||
      outcome.item->parentItemIdentifier() != parent->itemIdentifier())
    throw HostError("\"" + before + "\" was moved to \"" + pathOf(outcome.item) +
                    "\" meanwhile by another call, so it stays there");
  out_ << ((fields & Field::parentItemIdentifier) ? "moved " : "renamed ") << before << " -> "
       << pathOf(outcome.item) << "\n";
  showProgress(outcome);
  followSignals();
}

void DriveHost::remove(const std::string& path, bool recursive) {
  prepare();
  const Item item = lookup(path);
  if (item->itemIdentifier() == Container::root) throw HostError("the top of the Drive cannot be deleted");
  const std::string shown = pathOf(item);
  // The rows go with the deletion; the changes that report it show their paths from these.
  beforeRemoval_ = std::make_unique<StoredPaths>(stateDatabase_);
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto progress = system().deleteItem(item->itemIdentifier(),
                                      item->itemVersion().value_or(platform::FileProviderItemVersion{}),
                                      recursive ? platform::FileProviderDeleteItemOption::recursive : 0, {},
                                      [promise](std::exception_ptr error) { promise->set_value({.error = error}); });
  const std::string deleted = "\"" + shown + "\" was deleted";
  // A folder's deletion cut short may have deleted part of it.
  auto outcome = finish(progress, promise->get_future(),
                        {"the deletion of " + VabeKit::visibleText(path), deleted, "the Drive still holds it",
                         "the Drive may have deleted it (part of it, for a folder); the next call shows what the "
                         "Drive still holds"});
  if (outcome.notRecorded) {
    beforeRemoval_.reset();
    return tellNotRecorded(deleted, outcome);
  }
  out_ << "deleted " << shown << "\n";
  showProgress(outcome);
  followSignals();
  beforeRemoval_.reset();
}

void DriveHost::reimport(const std::string& path) {
  prepare();
  const auto [folderPath, name] = split(path);
  if (name.empty()) throw HostError("a re-import needs a file name");
  const Item folder = folderAt(folderPath, false);
  // What the system finds there is of the kind the Drive holds: a folder is
  // offered as a new folder that may already exist, which the extension adopts.
  const auto stored = namedIn(children(folder), name);
  const bool isFolderThere = stored && isFolder(*stored);
  if (stored && !isFolderThere && path.ends_with('/')) throw HostError(VabeKit::quotedText(path) + " is a file, not a folder");
  FileProviderItemTemplate found = isFolderThere ? newFolderTemplate(folder->itemIdentifier(), name)
                                                 : FileProviderItemTemplate{};
  if (!isFolderThere) {
    found.identifier = "found-file";
    found.parent = folder->itemIdentifier();
    found.name = name;
    found.type = typeForName(name);
  }
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto progress = system().createItemBasedOn(
      found, Field::filename | Field::parentItemIdentifier, std::nullopt,
      platform::FileProviderCreateItemOption::mayAlreadyExist, {},
      [promise](Item item, platform::FileProviderItemFields, bool fetch, std::exception_ptr error) {
        promise->set_value({.item = std::move(item), .fetch = fetch, .error = error});
      });
  auto answer = promise->get_future();
  const bool atOnce = answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  auto outcome = finish(progress, std::move(answer), {"the re-import of " + VabeKit::visibleText(path)});
  out_ << "re-import of " << VabeKit::visibleText(path) << (atOnce ? ": answered before the request returned" : ": answered later") << "\n";
  if (outcome.item && isFolder(outcome.item)) {
    out_ << "  stored as the folder " << pathOf(outcome.item) << ", which the system takes as it is\n";
  } else if (outcome.item) {
    out_ << "  stored as " << pathOf(outcome.item) << " (" << sizeText(outcome.item)
         << " bytes); the system fetches its contents: " << (outcome.fetch ? "yes" : "no") << "\n";
  } else {
    out_ << "  nothing is stored there: the system treats its copy as not on the Drive\n";
  }
  showProgress(outcome);
  followSignals();
}

void DriveHost::changes() {
  if (!state_.anchor) {
    prepare();
    return;
  }
  out_ << "The system asks for the changes since its anchor\n";
  followChanges(true);
}

}  // namespace host
