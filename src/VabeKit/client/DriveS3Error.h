#pragma once
// The one error every object store request fails with, the mapping of S3 error
// codes and HTTP statuses onto it, and the conversion of transport failures.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "VabeKit/Error.h"

namespace VabeKit {

class DriveS3Error : public Error {
 public:
  enum class Kind {
    unauthorized,
    accessDenied,
    accountProblem,
    tooLarge,
    notImplemented,
    server,
    transport,
    malformed,
    notFound,
    preconditionFailed,
    quotaExceeded,
    slowDown,
    cancelled,
    incomplete,
    fileChanged,
  };

  static DriveS3Error unauthorized(std::string text);
  static DriveS3Error accessDenied(std::string text);
  static DriveS3Error accountProblem(std::string text);
  static DriveS3Error tooLarge(std::string text);
  static DriveS3Error notImplemented(std::string text);
  static DriveS3Error server(std::int64_t status, std::optional<std::string> code,
                             std::optional<std::string> message);
  static DriveS3Error transport(std::string text);
  // `answer` names the answer that could not be read, e.g. "ListObjectsV2".
  static DriveS3Error malformed(std::string answer);
  static DriveS3Error notFound();
  static DriveS3Error preconditionFailed();
  static DriveS3Error quotaExceeded();
  static DriveS3Error slowDown();
  static DriveS3Error cancelled();
  // A cancellation that came once the request had gone out whole (`requestSent`):
  // the store may have carried it out, and only its answer is lost. For an upload,
  // `sentEtag` is the etag the store gives the object those bytes make, when known.
  static DriveS3Error cancelledAfterSending(std::optional<std::string> sentEtag = std::nullopt);
  // A download whose bytes do not add up to the length its answer, or the item
  // the store holds for that version, announced: `received` bytes came where
  // `expected` were due.
  static DriveS3Error incomplete(std::int64_t received, std::int64_t expected);
  // The local file an upload sends did not stay one version until its last byte
  // was read (`how`: as platform::FileVersion::changeTo says it). The upload was
  // given up before the store could keep any of it.
  static DriveS3Error fileChanged(std::string file, std::string how);

  // Maps an error document's code (or, without one, the HTTP status) to a case.
  static DriveS3Error from(std::int64_t status, const std::optional<std::string>& code,
                           const std::optional<std::string>& message);

  Kind kind() const noexcept { return kind_; }
  // The payload text of the text-carrying cases (for fileChanged, the file); empty for the others.
  const std::string& text() const noexcept { return text_; }
  // The payload of `server`; 0 and absent for the other cases, but fileChanged,
  // whose message() says how the file changed.
  std::int64_t status() const noexcept { return status_; }
  const std::optional<std::string>& code() const noexcept { return code_; }
  const std::optional<std::string>& message() const noexcept { return message_; }
  // The answer this error was read from, when the Drive answered: its HTTP status
  // and S3 error code. Every case made by `from` keeps them, so a person can be
  // told what the Drive said; they take no part in equality.
  std::int64_t answeredStatus() const noexcept { return answeredStatus_; }
  const std::optional<std::string>& answeredCode() const noexcept { return answeredCode_; }
  // Of a cancellation: whether the request had gone out whole, so that the store
  // may have carried it out; and the etag of an upload's bytes, when known. They
  // take no part in equality: it is `cancelled` all the same.
  bool requestSent() const noexcept { return requestSent_; }
  const std::optional<std::string>& sentEtag() const noexcept { return sentEtag_; }

  bool operator==(const DriveS3Error& other) const noexcept;

 private:
  static DriveS3Error mapped(std::int64_t status, const std::optional<std::string>& code,
                             const std::optional<std::string>& message);
  DriveS3Error(Kind kind, std::string text, std::int64_t status, std::optional<std::string> code,
               std::optional<std::string> message);

  Kind kind_;
  std::string text_;
  std::int64_t status_ = 0;
  std::optional<std::string> code_;
  std::optional<std::string> message_;
  std::int64_t answeredStatus_ = 0;
  std::optional<std::string> answeredCode_;
  bool requestSent_ = false;
  std::optional<std::string> sentEtag_;
};

// Converts a failure the transport reported: an object store error passes
// unchanged, a cancelled task or request becomes `cancelled` (marked as sent
// when the request had gone out whole), a file body that changed while it was
// read becomes `fileChanged`, anything else becomes `transport` with the
// failure's own text.
DriveS3Error transportError(std::exception_ptr error);

}  // namespace VabeKit
