/*
 * Builds errors that carry a domain, a code and a text, and turns any exception into a sentence to
 * show. The factories all go through the one constructor, which settles the text once. Readers of
 * an exception_ptr get that text back through localizedDescriptionOf.
 */
#include "platform/fileprovider/FileProviderError.h"

#include <utility>

namespace platform {

PlatformError::PlatformError(std::string domain, int code, std::optional<std::string> localizedDescription)
    : domain_(std::move(domain)), code_(code), userInfoDescription_(std::move(localizedDescription)) {
  // Reads the members, since the domain parameter has already been moved from. A user
  // cancellation, which brings no description, reads "The operation could not be completed
  // (NSCocoaErrorDomain error 3072)."
  localizedDescription_ = userInfoDescription_
                              ? *userInfoDescription_
                              : "The operation could not be completed (" + domain_ + " error " +
                                    std::to_string(code_) + ").";
}

PlatformError PlatformError::fileProvider(FileProviderErrorCode code, std::optional<std::string> localizedDescription) {
  return PlatformError(std::string(ErrorDomain::fileProvider), static_cast<int>(code), std::move(localizedDescription));
}

PlatformError PlatformError::userCancelled() {
  return PlatformError(std::string(ErrorDomain::cocoa), userCancelledCode);
}

PlatformError PlatformError::collisionWithItem(std::shared_ptr<const FileProviderItemProtocol> item) {
  std::optional<std::string> text;
  // Without an item the text stays unset and the generic sentence is used.
  if (item) text = "An item named \"" + item->filename() + "\" already exists.";
  PlatformError error = fileProvider(FileProviderErrorCode::filenameCollision, std::move(text));
  error.collidingItem_ = std::move(item);
  return error;
}

bool PlatformError::isFileProvider(FileProviderErrorCode code) const noexcept {
  return domain_ == ErrorDomain::fileProvider && code_ == static_cast<int>(code);
}

std::string localizedDescriptionOf(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so it is answered first.
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const PlatformError& platformError) {
    return platformError.localizedDescription();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "The operation could not be completed.";
  }
}

}  // namespace platform
