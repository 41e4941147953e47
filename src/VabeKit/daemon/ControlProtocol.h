#pragma once
// The control protocol between the app and the local daemon vabed: request
// lines, the answer envelope, and the error every control call fails with.
//
// Every line is one JSON object and one newline. A request gets exactly one
// answer line: {"ok":true,"result":...} or {"ok":false,"error":"..."}.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "VabeKit/Error.h"

namespace VabeKit {

class ControlError : public Error {
 public:
  enum class Kind {
    refused,     // the daemon answered "ok" false; the payload is its reason
    malformed,   // no answer, not an answer, or a result that cannot be read
    io,          // a socket call failed; the payload is the system's text
    notRunning,  // no socket file, or nobody listening on it
    timedOut,    // a receive waited longer than the time limit
  };

  static ControlError refused(std::string reason);
  static ControlError malformed(std::string reason);
  static ControlError io(std::string reason);
  static ControlError notRunning();
  static ControlError timedOut();
  // io: a line longer than ControlClient::maximumLineLength arrived.
  static ControlError lineTooLong();

  Kind kind() const noexcept { return kind_; }
  const std::string& payload() const noexcept { return payload_; }  // empty for notRunning, timedOut
  bool operator==(const ControlError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

 private:
  ControlError(Kind kind, std::string payload);
  Kind kind_;
  std::string payload_;
};

// One request. Made through the named requests only.
struct ControlRequest {
  std::string op;
  std::optional<std::int64_t> limit;    // only the calls request
  std::optional<std::string> session;  // only the browser_show request

  static const ControlRequest status;         // -> DaemonStatus
  static const ControlRequest stop;           // -> any result
  static const ControlRequest reload;         // -> any result
  static const ControlRequest sleep;          // -> any result
  static const ControlRequest wake;           // -> any result
  static const ControlRequest subscribe;      // -> ControlClient::Subscribed
  static const ControlRequest permissions;    // -> PermissionsAnswer
  static const ControlRequest browserResume;  // -> BrowserResumeAnswer
  static ControlRequest browserShow(std::string session);  // -> BrowserShowAnswer
  static ControlRequest calls(std::int64_t limit);         // -> CallsResult

  // Compact JSON ("op" always, "limit" and "session" when set) and one newline.
  // Text that JSON cannot carry (not UTF-8) gives the line "{}", and the daemon's
  // answer decides.
  std::string line() const;

  bool operator==(const ControlRequest&) const = default;
};

inline const ControlRequest ControlRequest::status{"status", {}, {}};
inline const ControlRequest ControlRequest::stop{"stop", {}, {}};
inline const ControlRequest ControlRequest::reload{"reload", {}, {}};
inline const ControlRequest ControlRequest::sleep{"sleep", {}, {}};
inline const ControlRequest ControlRequest::wake{"wake", {}, {}};
inline const ControlRequest ControlRequest::subscribe{"subscribe", {}, {}};
inline const ControlRequest ControlRequest::permissions{"permissions", {}, {}};
inline const ControlRequest ControlRequest::browserResume{"browser_resume", {}, {}};

// The "result" of one answer line (without its newline), not yet read into a
// record: throws ControlError malformed for a line that is not an answer or has
// no "result", and refused for "ok" false.
nlohmann::json controlAnswerResult(std::string_view line);

// The result of one answer line read into T, through `T::fromJSON(const nlohmann::json&)`.
// A result T cannot read fails as ControlError malformed with the reader's description.
template <class T>
T decodeControlAnswer(std::string_view line) {
  const nlohmann::json result = controlAnswerResult(line);
  try {
    return T::fromJSON(result);
  } catch (const ControlError&) {
    throw;
  } catch (const Error& failure) {
    throw ControlError::malformed(failure.description());
  } catch (const nlohmann::json::exception&) {
    // The library's own texts may quote the value; say only that it did not fit.
    throw ControlError::malformed("the result does not have the expected shape");
  }
}

}  // namespace VabeKit
