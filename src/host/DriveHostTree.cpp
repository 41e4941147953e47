// `put -r`: a local folder and everything in it, created through the extension
// as the system creates the items of a folder Finder copies in: each folder
// before its items, and several files at a time.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "VabeKit/TerminalText.h"
#include "VabeKit/model/DriveText.h"
#include "host/DriveHost.h"
#include "host/HostCommand.h"
#include "host/HostFailure.h"
#include "host/HostLocalFile.h"
#include "host/HostPaths.h"
#include "host/HostTemplates.h"
#include "host/PinnedLocalFile.h"
#include "host/RequestWindow.h"
#include "platform/fileprovider/FileProviderError.h"

namespace host {

namespace fs = std::filesystem;
namespace Field = platform::FileProviderItemField;

namespace {

// Files uploaded at once: enough to keep the connection busy while each request
// waits on its answer, few enough that a slow Drive is not swamped.
constexpr std::size_t filesInFlight = 8;

// What one file's request gave.
struct FileResult {
  bool edit = false;
  std::int64_t bytes = 0;
  std::exception_ptr error;
  // An edit the Drive held a newer version for: the bytes went into a
  // conflicted copy, which the answer names when the extension made one.
  bool conflicted = false;
  DriveHost::Item answer = nullptr;
  std::shared_ptr<const HandedFile> handed;  // the file read, as its failure names it
};

// A local file to put, or a package: a folder the system takes as one item.
struct FileToPut {
  fs::path local;
  std::string name;
};

// A local folder still to walk, and the Drive folder it goes into.
struct FolderToPut {
  fs::path local;
  DriveHost::Item drive;
  std::string drivePath;  // "" for the top of the Drive
  bool existed = false;   // whether the Drive held it already (and so may hold some of its items)
};

std::string below(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The name a local folder goes up under, as cp -r takes it: "tree" for "tree"
// and "tree/"; none for "tree/." or ".", whose contents go instead.
std::string treeName(fs::path local) {
  while (!local.empty() && local.filename().empty() && local.has_relative_path()) local = local.parent_path();
  const std::string name = local.filename().string();
  return name == "." || name == ".." ? std::string() : name;
}

// Whether the system takes a local folder of this name for a package: one item, as Finder shows it.
bool isPackageName(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
  const auto& package = platform::UniformType::package();
  const auto type = platform::UniformType::withFilenameExtension(name.substr(dot + 1), package);
  return type && type->conformsTo(package);
}

// Whether a request answered with the cancelled error: it was cancelled, by an interrupt or a timeout.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::PlatformError& answered) {
    return answered.domain() == platform::ErrorDomain::cocoa && answered.code() == platform::userCancelledCode;
  } catch (...) {
    return false;
  }
}

// "1 file", "2 files", "no file".
std::string counted(std::size_t count, const std::string& one, const std::string& many) {
  return count == 0 ? "no " + one : std::to_string(count) + " " + (count == 1 ? one : many);
}

// What an interrupt left: the uploads in flight it cancelled (of them, those the
// Drive had put first, and those it may hold), and the items it never started.
std::string interruptedTally(std::size_t cancelled, std::size_t mayBe, std::size_t storedAnyway,
                             std::size_t notStarted) {
  const std::size_t inFlight = cancelled + mayBe + storedAnyway;
  std::string text = inFlight == 0   ? "no upload was in flight"
                     : inFlight == 1 ? "the 1 upload in flight was cancelled"
                                     : "the " + std::to_string(inFlight) + " uploads in flight were cancelled";
  if (storedAnyway > 0) text += ", but the Drive had put " + std::to_string(storedAnyway) + " of them first";
  if (mayBe > 0) {
    const bool one = mayBe == 1;
    text += std::string(storedAnyway > 0 ? ", and " : ", ") + std::to_string(mayBe) + (one ? " after it" : " after they") +
            " had gone out in full, so the Drive may hold " + (one ? "it" : "them");
  }
  if (storedAnyway + mayBe > 0) {
    if (notStarted == 0) return text + "; nothing was left to start";
    return text + "; " + counted(notStarted, "item", "items") + " listed as not put " +
           (notStarted == 1 ? "was" : "were") + " not started";
  }
  if (notStarted == 0) return text + ", and nothing was left to start";
  return text + ", and " + counted(notStarted, "item", "items") + " listed as not put " +
         (notStarted == 1 ? "was" : "were") + " not started";
}

// The tally of one `put -r`, and the lines it shows as it goes.
struct TreeReport {
  std::ostream& out;
  FailurePlaces places;  // the domain's files, to name them in a failure
  std::size_t created = 0, updated = 0, conflicted = 0, foldersCreated = 0, foldersFound = 0;
  std::size_t failed = 0, skipped = 0, cancelled = 0, notStarted = 0;
  std::size_t mayBe = 0, storedAnyway = 0;
  std::int64_t bytes = 0;
  // Folders this call made with no file it put beneath them: rows on this Mac only, until one lies there.
  std::set<std::string> bareFolders{};

  void folderMade(const std::string& drivePath) {
    ++foldersCreated;
    bareFolders.insert(drivePath);
  }
  // A file is on the Drive: every folder above it is too.
  void fileLanded(std::string drivePath) {
    for (auto slash = drivePath.rfind('/'); slash != std::string::npos; slash = drivePath.rfind('/')) {
      drivePath.resize(slash);
      bareFolders.erase(drivePath);
    }
  }
  // What the count of folders made says of those that are rows on this Mac only, as put says it of one.
  std::string bareFoldersNote() const {
    const std::size_t bare = bareFolders.size();
    if (bare == 0) return "";
    const std::string rows = bare == 1 ? "a row on this Mac until a file lies beneath it"
                                       : "rows on this Mac until a file lies beneath them";
    return " (" + (bare == foldersCreated ? rows : std::to_string(bare) + " of them " + rows) + ")";
  }

  void failure(const std::string& drivePath, const std::string& why) {
    ++failed;
    out << "  failed   " << VabeKit::visibleText(drivePath) << ": " << why << "\n";
  }
  void failure(const std::string& drivePath, const std::exception_ptr& error,
               std::shared_ptr<const HandedFile> handed = nullptr) {
    FailurePlaces where = places;
    where.handedFile = std::move(handed);
    failure(drivePath, describeFailure(error, "", where));
  }
  // `copy`: where the bytes went, shown already; "" when the answer did not say.
  void conflict(const std::string& drivePath, const std::string& copy) {
    ++conflicted;
    out << "  conflict " << VabeKit::visibleText(drivePath)
        << ": the Drive held a newer version, which stays; these bytes went up beside it as "
        << (copy.empty() ? "a conflicted copy in its folder" : copy) << "\n";
  }
  void cancel(const std::string& drivePath, const std::string& why = "") {
    ++cancelled;
    out << "  cancelled " << VabeKit::visibleText(drivePath) << (why.empty() ? "" : ": " + why) << "\n";
  }
  // Cut short once it had gone out in full, which may hold it: that could not be told.
  void unknown(const std::string& drivePath, const std::string& why) {
    ++mayBe;
    out << "  unknown  " << VabeKit::visibleText(drivePath) << ": " << why
        << "; the Drive may hold it, and the next call shows what it holds\n";
  }
  // Cancelled, but the Drive had taken it first: put, and counted so.
  void storedBeforeCancel(const std::string& drivePath) {
    ++storedAnyway;
    out << "  put      " << VabeKit::visibleText(drivePath)
        << " before its cancel took effect; this Mac shows it after the next call\n";
  }
  // Put on the Drive, but this Mac could not record it: it shows after the next call.
  void notRecorded(const std::string& drivePath, const std::exception_ptr& error) {
    out << "  put      " << VabeKit::visibleText(drivePath) << "; this Mac will show it after the next call ("
        << failureReason(error, places) << ")\n";
  }
  void leave(const std::string& drivePath) {
    ++notStarted;
    out << "  not put  " << VabeKit::visibleText(drivePath) << "\n";
  }
  void skip(const fs::path& local, const std::string& why) {
    ++skipped;
    out << "  skipped  " << VabeKit::visibleText(local.string()) << ": " << why << "\n";
  }
};

}  // namespace

DriveHost::Put DriveHost::putTree(const fs::path& localFolder, const std::string& path, std::stop_token stop) {
  std::error_code error;
  const auto status = fs::status(localFolder, error);
  if (!error && fs::is_regular_file(status)) return put(localFolder, path);
  refuseSpecialFile(localFolder, "put -r uploads only a folder, or a regular file.");
  if (error || !fs::is_directory(status)) throw HostError(missingLocal(localFolder, "folder"));
  prepare();

  // As cp -r reads its target: a folder that is there takes LOCAL under its own
  // name; a path that names nothing becomes LOCAL. LOCAL given as "DIR/." puts
  // what DIR holds into the target itself, which a folder there merges with.
  TreeReport report{out_, failurePlaces()};
  const auto parts = componentsOf(path);
  const std::string ownName = treeName(localFolder);
  std::string topPath = joined(parts, parts.size());
  FolderToPut top{localFolder, nullptr, topPath, true};
  std::optional<Item> target;
  std::optional<Item> parent;
  if (parts.empty()) {
    target = itemWithIdentifier(platform::FileProviderContainer::root);
  } else {
    parent = folderAt(joined(parts, parts.size() - 1), true, {parts.back()});
    target = childNamed(*parent, parts.back());
    if (target && !isFolder(*target)) throw HostError(VabeKit::quotedText(topPath) + " is a file, not a folder");
  }
  if (target && !ownName.empty()) {
    topPath = below(topPath, ownName);
    top.drivePath = topPath;
    if (auto there = childNamed(*target, ownName)) {
      if (!isFolder(*there)) throw HostError(VabeKit::quotedText(topPath) + " is a file, not a folder");
      top.drive = *there;
    } else {
      refuseUnusableNames(*target, {ownName});
      top.drive = createFolder(*target, ownName, topPath);
      top.existed = false;
    }
  } else if (target) {
    top.drive = *target;
  } else {
    refuseUnusableNames(*parent, {parts.back()});
    top.drive = createFolder(*parent, parts.back(), topPath);
    top.existed = false;
  }
  if (top.existed) ++report.foldersFound;
  else report.folderMade(topPath);
  out_ << "put " << VabeKit::visibleText(localFolder.string()) << " -> "
       << VabeKit::visibleText(topPath.empty() ? "/" : topPath + "/") << "\n";

  RequestWindow<FileResult> window(filesInFlight);
  const auto takeResults = [&] {
    for (auto& done : window.takeFinished()) {
      const bool onDrive = !done.result.error || isDoneOnDrive(done.result.error);
      if (onDrive) report.fileLanded(done.label);
      if (!done.result.error && done.result.conflicted) {
        report.conflict(done.label, conflictCopyPath(done.result.answer));
        report.bytes += done.result.bytes;
      } else if (onDrive) {
        ++(done.result.edit ? report.updated : report.created);
        report.bytes += done.result.bytes;
        if (done.result.error && isCancellation(done.result.error)) report.storedBeforeCancel(done.label);
        else if (done.result.error) report.notRecorded(done.label, done.result.error);
      } else if (mayBeDoneOnDrive(done.result.error)) {
        report.unknown(done.label, "cancelled after it had gone out in full");
      } else if (stop.stop_requested()) {
        report.cancel(done.label);
      } else {
        report.failure(done.label, done.result.error, done.result.handed);
      }
    }
  };
  // Cancelled uploads end at once: they are waited for a moment (longer while
  // the engine looks at what the Drive holds of one cut short on its way), not
  // for another timeout, and `further` ends that wait. What has not answered by
  // then may or may not have reached the Drive.
  const auto endCancelled = [&](std::stop_token further) {
    window.cancelAll();
    waitAfterCancel([&window](std::chrono::milliseconds slice) { return window.waitUntilDone(slice); }, further);
    auto left = window.drain(std::chrono::milliseconds(0));
    takeResults();
    for (const auto& label : left) report.unknown(label, "cancelled, and it did not end in time to tell what it left");
  };
  // Waits for a result, or for every request to end when `all`. When nothing in
  // flight moves for the timeout, everything in flight is cancelled, and so
  // has a stop, also while the last requests are awaited.
  const auto waitForResults = [&](bool all) {
    while (all ? window.inFlight() > 0 : window.full()) {
      if (all && stop.stop_requested()) return endCancelled(settings_.interruptAgain);
      if (!window.waitForResults(stop, settings_.timeout)) {
        // Read before the cancel ends it: what the uploads waited for.
        const bool onDatabase = waitsOnDatabase(true);
        endCancelled(settings_.interrupt);
        if (onDatabase) std::rethrow_exception(databaseWaitRanOut());
        throw NothingMoved::stopped("the uploads", "what was in flight was cancelled", timeoutSeconds());
      }
      takeResults();
      if (!all && stop.stop_requested()) return;
    }
    // A request may end between the last take and the count above.
    takeResults();
  };

  std::vector<FolderToPut> folders{std::move(top)};
  while (!folders.empty() && !stop.stop_requested()) {
    FolderToPut folder = std::move(folders.back());
    folders.pop_back();

    // What the Drive holds there already, by name (canonically equivalent names are one).
    std::map<std::string, Item> stored;
    if (folder.existed) {
      for (auto& child : children(folder.drive)) stored.emplace(VabeKit::DriveText::nfc(child->filename()), child);
    }
    const auto storedAs = [&](const std::string& name) -> std::optional<Item> {
      auto found = stored.find(VabeKit::DriveText::nfc(name));
      if (found == stored.end()) return std::nullopt;
      return found->second;
    };

    // The local entries, in name order.
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder.local, error), end; !error && it != end; it.increment(error)) {
      entries.push_back(*it);
    }
    if (error) {
      report.failure(folder.drivePath.empty() ? "/" : folder.drivePath,
                     "cannot read the local folder " + VabeKit::visibleText(folder.local.string()) + ": " + error.message());
      error.clear();
      continue;
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });

    std::vector<FileToPut> files;
    std::vector<FolderToPut> subfolders;
    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      const std::string drivePath = below(folder.drivePath, name);
      if (!VabeKit::DriveText::isValidUtf8(name)) {
        report.failure(drivePath, "the local name is not UTF-8 text");
        continue;
      }
      const auto type = entry.symlink_status(error);
      if (error) {
        report.failure(drivePath, "cannot read " + VabeKit::visibleText(entry.path().string()) + ": " + error.message());
        error.clear();
      } else if (fs::is_symlink(type)) {
        report.skip(entry.path(), "a symbolic link, not followed");
      } else if (fs::is_regular_file(type) && VabeKit::isStateDatabaseFile(entry.path(), stateDatabase_)) {
        report.skip(entry.path(), stateDatabaseRefusal);
      } else if (fs::is_regular_file(type)) {
        files.push_back({entry.path(), name});
      } else if (fs::is_directory(type) && isPackageName(name)) {
        // One item to the system, which the extension answers for itself.
        files.push_back({entry.path(), name});
      } else if (fs::is_directory(type) && stop.stop_requested()) {
        report.leave(drivePath + "/ and everything in it");
      } else if (fs::is_directory(type)) {
        auto there = storedAs(name);
        if (there && !isFolder(*there)) {
          report.failure(drivePath, "a file holds that name on the Drive; the folder and everything in it were not put");
        } else if (there) {
          ++report.foldersFound;
          subfolders.push_back({entry.path(), *there, drivePath, true});
        } else {
          // Folders first: cheap to create, and their items need them.
          try {
            subfolders.push_back({entry.path(), createFolder(folder.drive, name, drivePath), drivePath, false});
            report.folderMade(drivePath);
          } catch (const HostInterrupted& interrupted) {
            report.leave(drivePath + "/ and everything in it (" + interrupted.description() + ")");
          } catch (...) {
            report.failure(drivePath + "/", std::current_exception());
          }
        }
      } else {
        report.skip(entry.path(), "not a regular file or folder");
      }
    }

    for (const auto& file : files) {
      const std::string drivePath = below(folder.drivePath, file.name);
      if (!stop.stop_requested()) waitForResults(false);
      if (stop.stop_requested()) {
        report.leave(drivePath);
        continue;
      }
      const auto there = storedAs(file.name);
      if (there && isFolder(*there)) {
        report.failure(drivePath, "a folder holds that name on the Drive");
        continue;
      }
      const bool edit = there.has_value();
      // The file read is the one pinned now, which may no longer be what the walk saw.
      std::shared_ptr<const PinnedLocalFile> pinned;
      try {
        pinned = std::make_shared<const PinnedLocalFile>(file.local, stateDatabase_);
      } catch (const StateDatabaseRefused&) {
        report.skip(file.local, stateDatabaseRefusal);
        continue;
      } catch (...) {
        report.failure(drivePath, std::current_exception());
        continue;
      }
      const std::int64_t bytes = pinned->size().value_or(0);
      const auto handed = std::make_shared<const HandedFile>(HandedFile{pinned->handed().string(), file.local.string()});
      try {
        window.start(drivePath, [&](RequestWindow<FileResult>::Completion done) {
          return startUpload(
              folder.drive, file.name, std::move(pinned), there,
              [done, edit, bytes, handed](Item answer, platform::FileProviderItemFields, bool fetch, std::exception_ptr error) {
                // An edit answered with "fetch" lost to a newer version on the Drive.
                done({edit, bytes, error, edit && fetch && !error, std::move(answer), handed});
              });
        });
      } catch (const StateDatabaseRefused&) {
        report.skip(file.local, stateDatabaseRefusal);
      } catch (...) {
        report.failure(drivePath, std::current_exception());
      }
      takeResults();
    }
    // Depth first, in name order.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) folders.push_back(std::move(*it));
  }

  for (auto it = folders.rbegin(); it != folders.rend(); ++it) report.leave(it->drivePath + "/ and everything in it");
  waitForResults(true);
  // The requests signal after they answered.
  waitForTasks(settings_.timeout);
  const bool interrupted = stop.stop_requested();
  if (!interrupted) followSignals(false);

  out_ << "done: " << report.created << " file" << (report.created == 1 ? "" : "s") << " created, " << report.updated
       << " updated (" << report.bytes << " bytes); " << report.foldersCreated << " folder"
       << (report.foldersCreated == 1 ? "" : "s") << " created" << report.bareFoldersNote() << ", "
       << report.foldersFound << " already there";
  if (report.conflicted)
    out_ << "; " << report.conflicted << " into " << (report.conflicted == 1 ? "a conflicted copy" : "conflicted copies");
  if (report.mayBe)
    out_ << "; " << report.mayBe << " the Drive may hold (the next call shows what it holds)";
  if (report.failed) out_ << "; " << report.failed << " failed";
  if (report.skipped) out_ << "; " << report.skipped << " skipped (symbolic links, special files and the state database are not put)";
  out_ << "\n";
  if (interrupted) {
    throw HostError("interrupted: " + interruptedTally(report.cancelled, report.mayBe, report.storedAnyway,
                                                       report.notStarted));
  }
  if (report.failed) {
    throw HostError(std::to_string(report.failed) + " item" + (report.failed == 1 ? "" : "s") +
                    " could not be put; everything else is on the Drive");
  }
  return report.conflicted ? Put::intoConflictedCopy : Put::asAsked;
}

}  // namespace host
