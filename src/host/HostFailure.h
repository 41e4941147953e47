#pragma once
// What a person reads of a failed request: a plain sentence saying what could
// not be done to which path and why, where the cause lies (a file or the disk of
// this Mac, the state database, the Drive's answer, the network), what they can
// do about it and whether trying again can help, and then the code the File
// Provider system would see (or the system's error number).
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/posix/TemporaryDirectory.h"

#include "VabeKit/Error.h"

namespace host {

// A request the host gave up on because all the time it went without an answer,
// up to the timeout, it waited for the state database, which another command
// kept locked for writing: not the network's fault.
class StateDatabaseWait : public VabeKit::Error {
 public:
  StateDatabaseWait(std::filesystem::path database, std::chrono::seconds waited);
  const std::filesystem::path& database() const noexcept { return database_; }
  std::chrono::seconds waited() const noexcept { return waited_; }

 private:
  std::filesystem::path database_;
  std::chrono::seconds waited_;
};

// A request the host gave up on because nothing moved for the whole timeout: no
// byte came from the Drive or was taken by it, and no answer came. Its words
// name the Drive's server where the domain's domain.json tells it.
class NothingMoved : public VabeKit::Error {
 public:
  // `request` had no answer at all: "a listing".
  static NothingMoved noAnswerTo(const std::string& request, std::chrono::seconds waited);
  // `requests` had begun ("the fetch of a.txt") and were cut off: `cancelled`
  // says what went ("it was cancelled").
  // `mayHaveLanded`: one of them had gone out in full, and what it left could not be told.
  static NothingMoved stopped(const std::string& requests, const std::string& cancelled, std::chrono::seconds waited,
                              bool mayHaveLanded = false);
  // Whether the Drive may hold what a request cut off asked of it.
  bool mayHaveLanded() const noexcept { return mayHaveLanded_; }
  // The words, with the Drive at `server` named; "" leaves it out.
  std::string textWith(const std::string& server) const;

 private:
  NothingMoved(std::string request, std::optional<std::string> cancelled, std::chrono::seconds waited);

  std::string request_;
  std::optional<std::string> cancelled_;  // none: no answer came
  std::chrono::seconds waited_;
  bool mayHaveLanded_ = false;
};

// "while it waited for this Mac's state database, which another command kept
// locked": how an interrupted request says it was waiting for the database.
std::string whileWaitingForDatabase();

// A local file that a put handed the system by a path of the host's own (see
// PinnedLocalFile), and the path the user gave it: a message shows the latter
// wherever the system's words name the former.
struct HandedFile {
  std::string handed;
  std::string given;
};

// What the host knows of the domain, to name its files in a message.
struct FailurePlaces {
  std::optional<std::filesystem::path> stateDatabase{};  // the domain's state database
  std::string bucket{};                                  // the domain's bucket
  std::optional<std::filesystem::path> domainConfig{};   // the domain's domain.json, which names the Drive
  std::shared_ptr<const HandedFile> handedFile{};        // the local file the failed request read, if any
};

// This Mac's temporary folder, where the host keeps a download until it is
// complete, could not be used: it is named with what chose it ($TMPDIR), not
// taken for the place the user gave.
class TemporaryFolderUnusable : public std::system_error {
 public:
  TemporaryFolderUnusable(platform::TemporaryDirectory folder, std::error_code code)
      : std::system_error(code, "cannot use the temporary folder " + folder.path.string()), folder_(std::move(folder)) {}
  const platform::TemporaryDirectory& folder() const noexcept { return folder_; }

 private:
  platform::TemporaryDirectory folder_;
};

// `action` says what was asked, as in "could not <action>": `delete "docs/a.txt"`.
// Without one, the text starts with what happened.
std::string describeFailure(const std::exception_ptr& failure, const std::string& action = "",
                            const FailurePlaces& places = {});

// Whether the request ended while it waited for another process of this Mac
// that held the item (the engine's cancellation says so underneath).
bool isHeldElsewhere(const std::exception_ptr& failure);
// Such a wait in a few words: "another process on this Mac (vabe-drive-host, pid
// 1234) held "docs/", moving or renaming it"; "" for another failure.
std::string heldElsewhereReason(const std::exception_ptr& failure);

// What happened, in a few words and without the advice: "the Drive is busy
// (HTTP 503 ServiceUnavailable)". For a line that goes on after a failure.
std::string failureReason(const std::exception_ptr& failure, const FailurePlaces& places = {});

// Whether the request had been carried out on the Drive before it failed or was
// cancelled (the engine says so underneath): only this Mac's record is missing.
bool isDoneOnDrive(const std::exception_ptr& failure);
// Whether the request was cut short once it had gone out in full, which may have
// carried it out: a look at what the Drive holds could not tell (the engine says so underneath).
bool mayBeDoneOnDrive(const std::exception_ptr& failure);

// Whether the failure is the Drive's answer that the domain's bucket does not exist.
bool namesMissingBucket(const std::exception_ptr& failure);

}  // namespace host
