/*
 * Builds the client's one error type from store answers, from exceptions thrown while sending, and
 * from failures the client finds itself. The named factories each fix a kind and fill the fields
 * it needs, and the constructor turns those into the text once. An answer goes through from, which
 * lets mapped choose the kind and then notes the status and code as received. An exception goes
 * through transportError, which sorts it by type, so callers have just one type to catch.
 */
#include "VabeKit/client/DriveS3Error.h"

#include <string_view>
#include <utility>

#include "platform/tasks/Cancellation.h"
#include "platform/net/URLError.h"
#include "platform/posix/FileVersion.h"
#include "platform/net/URLSession.h"

namespace VabeKit {
namespace {

// Fallbacks for messageOr: a non-empty message from the store takes their place.
constexpr std::string_view kRefusedKey = "Quillmere refused the Drive key";
constexpr std::string_view kAccessDenied = "access denied";
constexpr std::string_view kAccountProblem = "the organization cannot use the Drive right now";
constexpr std::string_view kTooLarge = "too large for the Drive";
constexpr std::string_view kNotSupported = "not supported";

// A store that sends an empty <Message/> has said nothing: the default text
// serves the user better than an empty one.
std::string messageOr(const std::optional<std::string>& message, std::string_view fallback) {
  if (message && !message->empty()) return *message;
  return std::string(fallback);
}

// The first that says something wins: message, then code, then status. With neither of the first
// two, a 500 reads "Quillmere answered HTTP 500".
std::string serverText(std::int64_t status, const std::optional<std::string>& code,
                       const std::optional<std::string>& message) {
  if (message && !message->empty()) return *message;
  if (code && !code->empty()) return *code;
  return "Quillmere answered HTTP " + std::to_string(status);
}

std::string describe(DriveS3Error::Kind kind, const std::string& text, std::int64_t status,
                     const std::optional<std::string>& code, const std::optional<std::string>& message) {
  using K = DriveS3Error::Kind;
  // Without a default label the compiler can warn when a new kind has no text; the return below
  // the switch serves a value outside the enum.
  switch (kind) {
    case K::unauthorized:
    case K::accessDenied:
    case K::accountProblem:
    case K::tooLarge:
    case K::notImplemented:
    case K::transport:
    case K::incomplete:
      return text;
    case K::server:
      return serverText(status, code, message);
    case K::malformed:
      return "Quillmere's answer could not be read (" + text + ")";
    case K::notFound:
      return "not found";
    case K::preconditionFailed:
      return "the file changed on Quillmere first";
    case K::quotaExceeded:
      return "the Drive is full";
    case K::slowDown:
      return "Quillmere asked to slow down";
    case K::cancelled:
      return "cancelled";
    case K::fileChanged:
      // For this kind the message slot holds how the file changed, put there by the fileChanged
      // factory, not words from the store.
      return "the local file " + text + " changed while it was put (" + message.value_or("") + ")";
  }
  return text;
}

bool isAnyOf(const std::string& code, std::initializer_list<std::string_view> codes) {
  for (auto c : codes)
    if (code == c) return true;
  return false;
}

}  // namespace

// The base is initialized before the members, so describe reads the arguments while they are still
// whole; the moves empty them only afterwards.
DriveS3Error::DriveS3Error(Kind kind, std::string text, std::int64_t status,
                           std::optional<std::string> code, std::optional<std::string> message)
    : Error(describe(kind, text, status, code, message)),
      kind_(kind),
      text_(std::move(text)),
      status_(status),
      code_(std::move(code)),
      message_(std::move(message)) {}

DriveS3Error DriveS3Error::unauthorized(std::string text) { return {Kind::unauthorized, std::move(text), 0, {}, {}}; }
DriveS3Error DriveS3Error::accessDenied(std::string text) { return {Kind::accessDenied, std::move(text), 0, {}, {}}; }
DriveS3Error DriveS3Error::accountProblem(std::string text) { return {Kind::accountProblem, std::move(text), 0, {}, {}}; }
DriveS3Error DriveS3Error::tooLarge(std::string text) { return {Kind::tooLarge, std::move(text), 0, {}, {}}; }
DriveS3Error DriveS3Error::notImplemented(std::string text) { return {Kind::notImplemented, std::move(text), 0, {}, {}}; }
DriveS3Error DriveS3Error::server(std::int64_t status, std::optional<std::string> code,
                                  std::optional<std::string> message) {
  return {Kind::server, {}, status, std::move(code), std::move(message)};
}
DriveS3Error DriveS3Error::transport(std::string text) { return {Kind::transport, std::move(text), 0, {}, {}}; }
DriveS3Error DriveS3Error::malformed(std::string answer) { return {Kind::malformed, std::move(answer), 0, {}, {}}; }
DriveS3Error DriveS3Error::notFound() { return {Kind::notFound, {}, 0, {}, {}}; }
DriveS3Error DriveS3Error::preconditionFailed() { return {Kind::preconditionFailed, {}, 0, {}, {}}; }
DriveS3Error DriveS3Error::quotaExceeded() { return {Kind::quotaExceeded, {}, 0, {}, {}}; }
DriveS3Error DriveS3Error::slowDown() { return {Kind::slowDown, {}, 0, {}, {}}; }
DriveS3Error DriveS3Error::cancelled() { return {Kind::cancelled, {}, 0, {}, {}}; }
// Still of kind cancelled, so code that looks at the kind alone treats it as a plain cancellation.
// requestSent tells that the store may have acted on the request; an absent etag means that what
// it would hold is unknown.
DriveS3Error DriveS3Error::cancelledAfterSending(std::optional<std::string> sentEtag) {
  DriveS3Error error = cancelled();
  error.requestSent_ = true;
  error.sentEtag_ = std::move(sentEtag);
  return error;
}
// 700 of 1000 bytes reads as an answer that ended early; 1200 where 1000 were due takes the second
// text, since nothing was missing.
DriveS3Error DriveS3Error::incomplete(std::int64_t received, std::int64_t expected) {
  const std::string got = std::to_string(received), due = std::to_string(expected);
  return {Kind::incomplete,
          received < expected ? "the Drive's answer ended early: " + got + " of " + due + " bytes came"
                              : "the Drive's answer did not match the item: " + got + " bytes came where " + due +
                                    " were due",
          0, {}, {}};
}

DriveS3Error DriveS3Error::fileChanged(std::string file, std::string how) {
  return {Kind::fileChanged, std::move(file), 0, {}, std::move(how)};
}

// Whether the request was sent, its etag and the answered status and code take no part, so
// cancelledAfterSending equals cancelled(). Ask requestSent to tell them apart.
bool DriveS3Error::operator==(const DriveS3Error& other) const noexcept {
  return kind_ == other.kind_ && text_ == other.text_ && status_ == other.status_ && code_ == other.code_ &&
         message_ == other.message_;
}

// Most kinds drop the status and code: a 404 with NoSuchKey becomes notFound with status_ 0. The
// answered fields keep the 404 and the code beside it.
DriveS3Error DriveS3Error::from(std::int64_t status, const std::optional<std::string>& code,
                                const std::optional<std::string>& message) {
  DriveS3Error error = mapped(status, code, message);
  error.answeredStatus_ = status;
  error.answeredCode_ = code;
  return error;
}

// A code outranks the status, being more exact: a 403 with SignatureDoesNotMatch is unauthorized,
// not accessDenied. It also lets multipartPut pass an error found inside a 200 answer.
DriveS3Error DriveS3Error::mapped(std::int64_t status, const std::optional<std::string>& code,
                                  const std::optional<std::string>& message) {
  if (code) {
    const std::string& c = *code;
    if (isAnyOf(c, {"NoSuchKey", "NoSuchUpload", "NoSuchVersion"})) return notFound();
    if (isAnyOf(c, {"PreconditionFailed", "PathTaken"})) return preconditionFailed();
    // Stands before the remaining codes, so a 409 counts as a lost race whatever they say; only
    // the missing-item codes above come first.
    if (status == 409) return preconditionFailed();
    if (isAnyOf(c, {"InvalidAccessKeyId", "SignatureDoesNotMatch", "RequestTimeTooSkewed", "InvalidToken"}))
      return unauthorized(messageOr(message, kRefusedKey));
    if (c == "QuotaExceeded") return quotaExceeded();
    if (c == "AccountProblem") return accountProblem(messageOr(message, kAccountProblem));
    if (c == "AccessDenied") return accessDenied(messageOr(message, kAccessDenied));
    if (isAnyOf(c, {"SlowDown", "ServiceUnavailable"})) return slowDown();
    if (isAnyOf(c, {"EntityTooLarge", "KeyTooLongError"})) return tooLarge(messageOr(message, kTooLarge));
    if (c == "NotImplemented") return notImplemented(messageOr(message, kNotSupported));
    // A code not listed ends here with its status, and never reaches the switch below: a 404 with
    // an unlisted code is server, not notFound.
    return server(status, code, message);
  }
  // Reached only without a code, as after a HEAD, whose answer has no body to carry one.
  switch (status) {
    case 401: return unauthorized(messageOr(message, kRefusedKey));
    case 403: return accessDenied(messageOr(message, kAccessDenied));
    case 404: return notFound();
    case 409:
    case 412: return preconditionFailed();
    case 413: return tooLarge(messageOr(message, kTooLarge));
    case 429:
    case 503: return slowDown();
    case 501: return notImplemented(messageOr(message, kNotSupported));
    default: return server(status, std::nullopt, message);
  }
}

DriveS3Error transportError(std::exception_ptr error) {
  // Rethrowing a null pointer is undefined, so it is answered first.
  if (!error) return DriveS3Error::transport("no answer");
  try {
    // Rethrowing is the way to learn the type held. Handlers are tried from the top, so the one
    // for std::exception must stay below the specific ones.
    std::rethrow_exception(error);
  } catch (const DriveS3Error& e) {
    // Passed on as it is, keeping its kind and what it knows of a request already sent.
    return e;
  } catch (const platform::CancelledAfterSending&) {
    // No etag is known at this level; upload and multipartPut check requestSent and throw anew
    // with the one they can work out.
    return DriveS3Error::cancelledAfterSending();
  } catch (const platform::CancellationError&) {
    return DriveS3Error::cancelled();
  } catch (const platform::URLError& e) {
    if (e.code() == platform::URLError::Code::cancelled) return DriveS3Error::cancelled();
    return DriveS3Error::transport(e.localizedDescription());
  } catch (const platform::FileChangedWhileRead& e) {
    // The local file, not the network: a file body that did not stay one version.
    return DriveS3Error::fileChanged(e.file().string(), e.how());
  } catch (const std::exception& e) {
    return DriveS3Error::transport(e.what());
  } catch (...) {
    // Takes what does not derive from std::exception and so has no text to show.
    return DriveS3Error::transport("the request failed");
  }
}

}  // namespace VabeKit
