#pragma once
// The platform's error objects as the File Provider system reads them: an
// error domain, a code, at most a localized description, and for a name
// collision the item that already holds the name.
//
// Errors travel as std::exception_ptr, so "the same error object" is the same
// exception_ptr; a PlatformError is what the extension throws or hands back
// when the system must recognize the failure by its code.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fileprovider/FileProviderTypes.h"

namespace platform {

namespace ErrorDomain {
inline constexpr std::string_view fileProvider = "NSFileProviderErrorDomain";
inline constexpr std::string_view cocoa = "NSCocoaErrorDomain";
}  // namespace ErrorDomain

// The codes of the File Provider error domain.
enum class FileProviderErrorCode : int {
  notAuthenticated = -1000,
  filenameCollision = -1001,
  syncAnchorExpired = -1002,
  insufficientQuota = -1003,
  serverUnreachable = -1004,
  noSuchItem = -1005,
  deletionRejected = -1006,
  directoryNotEmpty = -1007,
  providerNotFound = -2001,
  cannotSynchronize = -2005,
  excludedFromSync = -2010,
};

// The Cocoa code of an operation the user cancelled.
inline constexpr int userCancelledCode = 3072;

class PlatformError : public std::exception {
 public:
  // A File Provider error; without a description its user info stays empty.
  static PlatformError fileProvider(FileProviderErrorCode code,
                                    std::optional<std::string> localizedDescription = std::nullopt);
  // The error of an operation the user cancelled (Cocoa domain).
  static PlatformError userCancelled();
  // The filename-collision error that names the item already holding the name.
  static PlatformError collisionWithItem(std::shared_ptr<const FileProviderItemProtocol> item);

  PlatformError(std::string domain, int code, std::optional<std::string> localizedDescription = std::nullopt);

  const std::string& domain() const noexcept { return domain_; }
  int code() const noexcept { return code_; }
  bool isFileProvider(FileProviderErrorCode code) const noexcept;
  // The user-info entry of the description, when there is one.
  const std::optional<std::string>& userInfoDescription() const noexcept { return userInfoDescription_; }
  // The colliding item of a collision error.
  const std::shared_ptr<const FileProviderItemProtocol>& collidingItem() const noexcept { return collidingItem_; }
  // The user-info description, else a generic sentence naming the domain and code.
  const std::string& localizedDescription() const noexcept { return localizedDescription_; }
  // The error this one was made from, as the platform's underlying-error entry
  // keeps it: the system reads only the code, a person may be told the cause.
  const std::exception_ptr& underlyingError() const noexcept { return underlyingError_; }
  PlatformError& withUnderlyingError(std::exception_ptr underlying) {
    underlyingError_ = std::move(underlying);
    return *this;
  }
  const char* what() const noexcept override { return localizedDescription_.c_str(); }

 private:
  std::string domain_;
  int code_;
  std::optional<std::string> userInfoDescription_;
  std::shared_ptr<const FileProviderItemProtocol> collidingItem_;
  std::string localizedDescription_;
  std::exception_ptr underlyingError_;
};

// The text the platform shows for any error: a PlatformError's localized
// description, any other exception's what(), or a fixed sentence.
std::string localizedDescriptionOf(const std::exception_ptr& error);

}  // namespace platform
