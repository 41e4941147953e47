#pragma once
// Plays the File Provider system's part for one domain, from the app-group
// container the Mac app left: it creates the extension as the system would,
// installs the domain's manager, and turns a user's commands into the
// system's requests. Like the system it lists the working set and folders page
// by page, keeps a sync anchor (in a small file beside the domain's state
// database, so it lasts from one call to the next), asks for changes after
// every signal and lists the working set again when its anchor expired,
// fetches contents, and creates, modifies, renames, moves and deletes items.
//
// Everything the host shows goes to the stream it was given, as lines a person reads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "VabeDrive/FileProviderExtension.h"
#include "VabeKit/Error.h"
#include "host/HostFailure.h"
#include "host/HostObservers.h"
#include "host/HostState.h"
#include "host/StoredPaths.h"
#include "platform/fileprovider/FileProviderManager.h"
#include "platform/fileprovider/FileProviderReplicatedExtension.h"
#include "platform/posix/WorkFolder.h"

namespace host {

class PinnedLocalFile;

// A command the host cannot carry out for a reason of its own (a path that
// names nothing, a local file that is missing); the extension's failures pass as they are.
class HostError : public VabeKit::Error {
 public:
  using VabeKit::Error::Error;
  // For a request cut short once it had gone out in full, which may have carried it out.
  struct MayHaveLanded {};
  HostError(std::string text, MayHaveLanded) : VabeKit::Error(std::move(text)), mayHaveLanded_(true) {}
  // Whether the Drive may hold what the request that ended early asked of it: that could not be told.
  bool mayHaveLanded() const noexcept { return mayHaveLanded_; }

 private:
  bool mayHaveLanded_ = false;
};

// The user interrupted the command (Ctrl-C): the request that was running was
// cancelled as the system cancels one. The text says what it had done by then.
class HostInterrupted : public HostError {
 public:
  using HostError::HostError;
};

struct DriveHostSettings {
  std::string domain;  // "org/bucket"
  // Where app-group containers lie (the container is the folder named after
  // the app group in there); none: the standard location.
  std::optional<std::filesystem::path> containers;
  // The page size the host suggests to enumerators; none: the extension's own.
  std::optional<std::int64_t> pageSize;
  // The longest time a request may make no progress (no byte sent or received,
  // no answer); one that stalls that long is cancelled. A transfer that keeps
  // moving is waited for however long it takes.
  std::chrono::milliseconds timeout = std::chrono::minutes(10);
  // Stopped when the user interrupts: the running request is cancelled and the
  // command ends with HostInterrupted.
  std::stop_token interrupt{};
  // Stopped when the user interrupts once more: the command no longer waits for a
  // cancelled request to tell what it left (the engine's look at the Drive).
  std::stop_token interruptAgain{};
  // Where a long fetch or upload draws its live progress; none: no live progress.
  std::ostream* liveProgress = nullptr;
};

class DriveHost {
 public:
  using Item = platform::FileProviderReplicatedExtension::Item;

  // Finds the container, installs the domain's manager (its temporary folder
  // private to the user) and creates the extension. Reads no container file:
  // the extension does that on the first request.
  DriveHost(DriveHostSettings settings, std::ostream& out);
  // Tears the domain down: invalidates the extension, waits for its tasks and
  // removes the manager's temporary folder.
  ~DriveHost();
  DriveHost(const DriveHost&) = delete;
  DriveHost& operator=(const DriveHost&) = delete;

  const std::filesystem::path& container() const noexcept { return container_; }
  const std::filesystem::path& stateFile() const noexcept { return stateFile_; }
  // The extension's state database for the domain (what the engine keeps of the Drive).
  const std::filesystem::path& stateDatabase() const noexcept { return stateDatabase_; }
  // The local file the last put handed the system, for messages that outlive this host.
  std::shared_ptr<const HandedFile> handedFile() const noexcept { return handedFile_; }
  // The domain's domain.json, which names the Drive's endpoint.
  const std::filesystem::path& domainConfig() const noexcept { return domainConfig_; }
  const std::shared_ptr<VabeDrive::FileProviderExtension>& extension() const noexcept { return extension_; }
  const std::optional<platform::FileProviderSyncAnchor>& anchor() const noexcept { return state_.anchor; }

  // Called with each item request's progress as soon as the request returned,
  // before the host waits for its answer.
  std::function<void(const std::shared_ptr<platform::Progress>&)> onProgress;

  // --- Commands. Paths are Drive paths: "docs/a.txt"; "" or "/" is the top. ---
  // Each starts by listing the working set when the host holds no anchor yet.
  // A write whose new name the Drive refuses makes nothing first, not even a
  // folder on the way.

  // Where a put's bytes went: every file where it was asked to go, or at least
  // one into a conflicted copy beside a newer version the Drive held.
  enum class Put { asAsked, intoConflictedCopy };

  // The folder's items, page by page, after asking for the changes since the
  // anchor; when the Drive cannot be reached, the stored items, and says so.
  void list(const std::string& folder);
  // Fetches a file's contents into `localFile` (into a folder: under the item's name).
  void get(const std::string& path, const std::filesystem::path& localFile);
  // Creates the file at `path`, and missing folders on the way; over a stored
  // file it writes the new contents on the version the host knows.
  Put put(const std::filesystem::path& localFile, const std::string& path);
  // Puts the local folder and everything in it at `path` as cp -r copies it: a
  // folder there takes it under its own name ("DIR/." puts DIR's contents into
  // the folder, which takes what it lacks), through the extension as the system creates the items
  // of a folder Finder copies in: each folder before its items, several files
  // at a time. A stored file gets the new contents as `put` gives them.
  // Symbolic links and special files are skipped, and said so; a file is put
  // as `put` puts it. A failed item is reported and the rest go on; the call
  // throws at the end when any failed. A stop cancels what is in flight.
  Put putTree(const std::filesystem::path& localFolder, const std::string& path, std::stop_token stop = {});
  // Renames and/or moves; `to` naming a folder moves the item into it, and `to`
  // ending in "/" must name one.
  void move(const std::string& from, const std::string& to);
  // Deletes a file, or a folder (with all beneath it when `recursive`).
  void remove(const std::string& path, bool recursive);
  // Asks, as the system does when it finds a file it cannot place, whether the
  // item at `path` is already stored; answered at once.
  void reimport(const std::string& path);
  // Asks for the changes since the anchor, batch by batch.
  void changes();

 private:
  // A finished item request: its answer or failure, and its progress's counts.
  struct Outcome {
    Item item{};
    bool fetch = false;
    std::optional<std::filesystem::path> url{};
    std::exception_ptr error{};
    std::int64_t startTotal = 0;  // the total when the request returned
    std::int64_t total = 0, completed = 0;  // once its task ended
    // The Drive carried the request out, but this Mac could not record it; why.
    std::optional<std::string> notRecorded{};
  };

  // How an item request reads in what the host says when it ends early.
  struct RequestWords {
    std::string what;  // "the upload of docs/a.txt"
    // What the Drive holds once it carried the request out ("\"docs/a.txt\" was
    // put"); none for a request that asks nothing of the Drive.
    std::string done{};
    // What a cancellation before that leaves.
    std::string leftAfterCancel = "nothing of it was left behind";
    // What a cancellation leaves that came once the request had reached the Drive,
    // when a look at the Drive could not tell whether it was carried out.
    std::string mayBeLeft = "the Drive may hold it; the next call shows what it holds";
  };

  platform::FileProviderReplicatedExtension& system() { return *extension_; }
  // Lists the working set when the host holds no anchor; true when it did.
  bool prepare();
  void relist();
  // `eachItem`: a line for every item changed; otherwise the counts only.
  void followChanges(bool showEmpty, bool eachItem = true);
  void followSignals(bool eachItem = true) noexcept;
  void save();

  PageAnswer page(platform::FileProviderEnumerator& enumerator, const platform::FileProviderPage& page);
  std::vector<Item> children(const Item& folder, std::size_t* pages = nullptr);
  Item itemWithIdentifier(const platform::FileProviderItemIdentifier& identifier);
  std::optional<Item> childNamed(const Item& folder, const std::string& name);
  // The item of `items` with that name: the same text, else an equivalent one.
  static std::optional<Item> namedIn(const std::vector<Item>& items, const std::string& name);
  std::optional<Item> find(const std::string& path);
  Item lookup(const std::string& path);
  // The folder at `path`; with `create`, missing folders are made. `then` names
  // what the caller makes in it, each inside the one before: when a folder is
  // missing they are new too, and are checked with the missing folders, so that
  // a name the Drive refuses makes none of them.
  // `madeFolders`, when given, receives the folders it made, outermost first.
  Item folderAt(const std::string& path, bool create, const std::vector<std::string>& then = {},
                std::vector<Item>* madeFolders = nullptr);
  // Deletes again the folders a put made (outermost first) for a file that did not
  // land, innermost first, as long as nothing lies in them (another call may have
  // put something there meanwhile). A moment at most; what is left stays.
  void removeFoldersMade(const std::vector<Item>& made) noexcept;
  // Throws HostError, before anything is made, when the Drive takes no item of
  // one of `names` (each made inside the one before, the first in `folder`).
  static void refuseUnusableNames(const Item& folder, const std::vector<std::string>& names);
  // `put` once the folder is there: the file `name` in `folder` (or in the folder
  // of that name there, unless `intoFolder`, under `ownName`).
  Put putInto(Item folder, std::string name, const std::shared_ptr<const PinnedLocalFile>& localFile,
              std::int64_t size, bool intoFolder, const std::string& ownName);
  // Creates the folder `name` (at `drivePath`) in `parent` and waits for it alone, not for other requests in flight.
  Item createFolder(const Item& parent, const std::string& name, const std::string& drivePath);
  // Starts the upload of `localFile` as `name` in `folder`: a new file, or new
  // contents over the version of `existing` the host knows. The system reads the
  // pinned file by the host's own path, and the pin lasts as long as the request
  // does: until the extension lets go of its completion. Throws StateDatabaseRefused.
  std::shared_ptr<platform::Progress> startUpload(
      const Item& folder, const std::string& name, std::shared_ptr<const PinnedLocalFile> localFile,
      const std::optional<Item>& existing, platform::FileProviderReplicatedExtension::WriteCompletion completion);
  std::string pathOf(const Item& item);
  // The path, as shown, of an item named `name` in `folder` (a folder's ends with "/").
  std::string childPath(const Item& folder, const std::string& name, bool ofFolder);
  // The conflicted copy that the extension's answer to an edit names, as shown;
  // "" when it names none.
  std::string conflictCopyPath(const Item& answer);
  // Says once per listing of the Drive, or feed page, how many of its keys were left out, and why.
  void tellLeftOut();

  // How long a cancelled request has to answer and end: every wait in it ends at
  // the cancellation, and undoing what it began takes a moment at most. A call
  // that was interrupted ends within it, or, when the engine looks at what the
  // Drive holds after a write cut short on its way, within that look.
  static constexpr std::chrono::milliseconds cancelGrace{1000};

  enum class Wait { answered, interrupted, timedOut };
  // How a wait ended, and whether it then waited for the state database, which
  // another command kept locked for writing (not for the network).
  struct Waited {
    Wait how = Wait::answered;
    bool onDatabase = false;
  };
  // How the wait for what was cancelled ended.
  enum class AfterCancel { ended, furtherInterrupt, noAnswer };
  // Waits for what was cancelled to end (`ended` waits up to the time it is given,
  // and says whether all has): for `cancelGrace`, and on while the engine looks at
  // what the Drive holds, up to that look's limit. `further` ends it at once.
  AfterCancel waitAfterCancel(const std::function<bool(std::chrono::milliseconds)>& ended, std::stop_token further);
  // The interrupt that ends the wait after a cancel that a wait ending `how` made.
  std::stop_token furtherInterrupt(Wait how) const;
  // Whether the engine looks at what the Drive holds now.
  bool engineLooks() const noexcept;
  // Waits for `answer` until the user interrupts, or until the timeout passes
  // with no progress: `moved` (when given) counts what the request moved so
  // far, and each change of it starts the timeout again.
  template <class T>
  Waited waitFor(std::future<T>& answer, const std::function<std::int64_t()>& moved = {});
  // "nothing moved for N s", for the timeout's failures.
  std::string idleText() const;
  std::chrono::seconds timeoutSeconds() const;
  // Whether this process waits for the state database now, which another command
  // keeps locked for writing; `mostOfTheTimeout`: and has done so for most of the timeout.
  bool waitsOnDatabase(bool mostOfTheTimeout) const;
  // Why a wait that ran out ended, when it waited for the state database.
  std::exception_ptr databaseWaitRanOut() const;
  // The answer, or HostInterrupted / NothingMoved; `cancel` stops what
  // is waited on when the wait ends early.
  template <class T>
  T await(std::future<T>& answer, const std::string& what, const std::function<void()>& cancel = {});
  // Waits for an item request; `live` draws its progress (a fetch or an upload).
  // A request the Drive carried out that failed or was cut short after it
  // gives an outcome with `notRecorded`, or HostInterrupted saying it was done.
  Outcome finish(std::shared_ptr<platform::Progress> progress, std::future<Outcome> answer,
                 const RequestWords& words, bool live = false);
  // Cancels a request whose wait ended early, as the system cancels one, and
  // says why it ended: HostInterrupted, or the reason the wait ran out. An
  // answer that came all the same is given: done, or done on the Drive only.
  // "Nothing of it was left behind" is said only when the answer says so: of a
  // request that went out in full and whose engine could not tell what the Drive
  // did with it (or that gave no answer in time), it says the Drive may hold it.
  // `allTasks`: waits a moment for every task of the extension, not only this one.
  Outcome endEarly(const std::shared_ptr<platform::Progress>& progress, std::future<Outcome>& answer,
                   const RequestWords& words, Waited wait, bool allTasks);
  // A failed answer of a request the Drive carried out: the outcome that says so.
  std::optional<Outcome> doneOnDriveOnly(Outcome outcome, const RequestWords& words, Waited wait);
  // Waits up to `limit` for the extension's tasks to end, or until the user interrupts.
  bool waitForTasks(std::chrono::milliseconds limit);
  void showProgress(const Outcome& outcome);
  // What a request the Drive carried out says when this Mac could not record it.
  void tellNotRecorded(const std::string& done, const Outcome& outcome);

  DriveHostSettings settings_;
  std::ostream& out_;
  std::filesystem::path container_;
  std::filesystem::path stateFile_;
  std::filesystem::path stateDatabase_;
  std::filesystem::path domainConfig_;
  std::string bucket_;
  std::shared_ptr<HandedFile> handedFile_ = std::make_shared<HandedFile>();
  // The domain's files, and the local file put handed over, to name them in a message.
  FailurePlaces failurePlaces() const { return {stateDatabase_, bucket_, domainConfig_, handedFile_}; }
  std::unique_ptr<platform::WorkFolder> temporaryFolder_;
  std::shared_ptr<std::atomic<int>> signals_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<platform::FileProviderManager> manager_;
  std::shared_ptr<VabeDrive::FileProviderExtension> extension_;
  HostState state_;
  std::uint64_t toldReport_ = 0;  // the last report of left-out keys tellLeftOut looked at
  bool cutShort_ = false;         // a wait of this call ended before its answer came
  // Where the host can still find the path of an item reported deleted: the
  // stored rows from before a deletion it asked for, and the paths it showed.
  std::unique_ptr<StoredPaths> beforeRemoval_;
  std::map<platform::FileProviderItemIdentifier, std::string> shownPaths_;
  std::string deletedPath(const StoredPaths* before, const platform::FileProviderItemIdentifier& identifier) const;
};

}  // namespace host
