#include "host/HostFailure.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "host/DriveHost.h"
#include "platform/fileprovider/FileProviderError.h"

namespace host {

namespace {

using Code = platform::FileProviderErrorCode;

struct Meaning {
  const char* happened;  // what happened, as the end of "could not <action>: ..."
  const char* todo;      // what the user can do
};

// What each code of the File Provider domain means to the person who asked.
Meaning meaningOf(int code) {
  switch (static_cast<Code>(code)) {
    case Code::notAuthenticated:
      return {"the Drive refused this Mac's key for the domain",
              "Turn Drive in Finder off and on again in Vabe, or check domain.json and credential.json in the "
              "container (see --containers)."};
    case Code::filenameCollision:
      return {"an item with that name is already there", "Choose another name, or move or delete the other item first."};
    case Code::syncAnchorExpired:
      return {"the changes this Mac kept track of are out of date", "Run the command again: the Drive is listed afresh."};
    case Code::insufficientQuota:
      return {"the Drive has no room left for it", "Make room on the Drive, or ask the organization's owner for more."};
    case Code::serverUnreachable:
      return {"the Drive could not be reached",
              "Check the network connection and the endpoint in domain.json, then try again."};
    case Code::noSuchItem:
      return {"it is no longer on the Drive", "List its folder to see what is there now."};
    case Code::deletionRejected:
      return {"the Drive kept it, because it changed since this Mac last saw it",
              "List its folder to see the current version, then delete it again if you still want to."};
    case Code::directoryNotEmpty:
      return {"the folder is not empty", "Use rm -r to delete the folder with everything in it."};
    case Code::cannotSynchronize:
      return {"the Drive could not carry the change out", "Try again in a moment; list the folder to see where it stands."};
    case Code::excludedFromSync:
      return {"the item is not kept in step with the Drive", "Nothing to do: the Drive does not store such items."};
    case Code::providerNotFound:
      return {"the domain is not set up on this Mac", "Turn Drive in Finder on in Vabe first."};
  }
  return {"the request failed", "Try again; if it keeps failing, run with the same arguments and report the text."};
}

Meaning meaningOfErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return {"there is no space left on this Mac's disk", "Free some space and try again."};
    case EACCES:
    case EPERM:
      return {"this Mac does not let you write there", "Choose a place you may write to, or change its permissions."};
    case EROFS:
      return {"that place on this Mac is read-only", "Choose another place."};
    case ENOENT:
    case ENOTDIR:
      return {"that place on this Mac does not exist", "Check the local path, or create its folder first."};
    case EISDIR:
      return {"a folder on this Mac is in the way", "Give the path of a file, or move the folder aside."};
  }
  return {"a file on this Mac could not be written or read", "Check the local path and try again."};
}

std::string sentence(const std::string& action, const std::string& happened) {
  const bool closed = !happened.empty() && (happened.back() == '.' || happened.back() == '!');
  return (action.empty() ? "" : "could not " + action + ": ") + happened + (closed ? "" : ".");
}

}  // namespace

std::string describeFailure(const std::exception_ptr& failure, const std::string& action) {
  try {
    std::rethrow_exception(failure);
  } catch (const HostError& error) {
    return error.description();
  } catch (const platform::PlatformError& error) {
    if (error.domain() == platform::ErrorDomain::cocoa && error.code() == platform::userCancelledCode)
      return sentence(action, "it was cancelled") + "\n  (Cocoa error " + std::to_string(error.code()) + ")";
    const bool fileProvider = error.domain() == platform::ErrorDomain::fileProvider;
    const Meaning meaning = fileProvider ? meaningOf(error.code()) : Meaning{"the request failed", "Try again."};
    std::string text = sentence(action, meaning.happened);
    if (error.userInfoDescription()) text += "\n  The Drive said: " + *error.userInfoDescription();
    text += "\n  " + std::string(meaning.todo);
    text += "\n  (" + std::string(fileProvider ? "File Provider" : error.domain()) + " error " +
            std::to_string(error.code()) + ")";
    return text;
  } catch (const std::filesystem::filesystem_error& error) {
    const Meaning meaning = meaningOfErrno(error.code().value());
    std::string text = sentence(action, meaning.happened);
    const auto& where = error.path2().empty() ? error.path1() : error.path2();
    if (!where.empty()) text += "\n  The file: " + where.string();
    text += "\n  " + std::string(meaning.todo) + "\n  (system error " + std::to_string(error.code().value()) + ": " +
            error.code().message() + ")";
    return text;
  } catch (const std::system_error& error) {
    const Meaning meaning = meaningOfErrno(error.code().value());
    return sentence(action, meaning.happened) + "\n  " + meaning.todo + "\n  (system error " +
           std::to_string(error.code().value()) + ": " + error.code().message() + ")";
  } catch (const std::exception& error) {
    return sentence(action, error.what());
  } catch (...) {
    return sentence(action, "an unknown failure");
  }
}

}  // namespace host
