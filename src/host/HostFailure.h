#pragma once
// What a person reads of a failed request: a plain sentence saying what could
// not be done to which path and why, where the cause lies (a file or the disk of
// this Mac, the state database, the Drive's answer, the network), what they can
// do about it and whether trying again can help, and then the code the File
// Provider system would see (or the system's error number).
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/posix/TemporaryDirectory.h"

namespace host {

// What the host knows of the domain, to name its files in a message.
struct FailurePlaces {
  std::optional<std::filesystem::path> stateDatabase{};  // the domain's state database
  std::string bucket{};                                  // the domain's bucket
  std::optional<std::filesystem::path> domainConfig{};   // the domain's domain.json, which names the Drive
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

// Whether the failure is the Drive's answer that the domain's bucket does not exist.
bool namesMissingBucket(const std::exception_ptr& failure);

}  // namespace host
