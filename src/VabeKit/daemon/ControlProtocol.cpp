/*
 * Builds the errors of the control protocol, turns a request into its line and takes the envelope
 * off an answer line. A request leaves through ControlRequest::line; its answer comes back through
 * controlAnswerResult, which either hands on the bare result or throws. decodeControlAnswer then
 * reads that result into a record.
 */
#include "VabeKit/daemon/ControlProtocol.h"

#include "VabeKit/JSONShape.h"

namespace VabeKit {

namespace {

std::string describe(ControlError::Kind kind, const std::string& payload) {
  switch (kind) {
    case ControlError::Kind::refused: return payload;
    case ControlError::Kind::malformed: return "vabed sent an unreadable answer (" + payload + ")";
    case ControlError::Kind::io: return "control socket: " + payload;
    case ControlError::Kind::notRunning: return "vabed is not running";
    case ControlError::Kind::timedOut: return "vabed did not answer in time";
  }
  // Reached only for a value that is none of the enumerators.
  return payload;
}

}  // namespace

// The base is initialised first, so describe reads the payload before it is moved into payload_.
ControlError::ControlError(Kind kind, std::string payload)
    : Error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

ControlError ControlError::refused(std::string reason) { return ControlError(Kind::refused, std::move(reason)); }
ControlError ControlError::malformed(std::string reason) { return ControlError(Kind::malformed, std::move(reason)); }
ControlError ControlError::io(std::string reason) { return ControlError(Kind::io, std::move(reason)); }
ControlError ControlError::notRunning() { return ControlError(Kind::notRunning, {}); }
ControlError ControlError::timedOut() { return ControlError(Kind::timedOut, {}); }
// Shares its kind with failed socket calls; only the payload tells them apart.
ControlError ControlError::lineTooLong() { return io("a line longer than 16 MiB arrived"); }

ControlRequest ControlRequest::browserShow(std::string session) {
  return ControlRequest{"browser_show", std::nullopt, std::move(session)};
}

ControlRequest ControlRequest::calls(std::int64_t limit) { return ControlRequest{"calls", limit, std::nullopt}; }

// calls(20) gives {"limit":20,"op":"calls"}, as the library sorts the keys. A newline inside a
// session is escaped, so the request stays one line.
std::string ControlRequest::line() const {
  nlohmann::json object = {{"op", op}};
  if (limit) object["limit"] = *limit;
  if (session) object["session"] = *session;
  std::string text;
  try {
    text = object.dump();
  } catch (const nlohmann::json::exception&) {
    text = "{}";
  }
  text += '\n';
  return text;
}

nlohmann::json controlAnswerResult(std::string_view line) {
  auto answer = parseJSONIfValid(line);
  const nlohmann::json* ok = answer && answer->is_object() ? JSONShape::field(*answer, "ok") : nullptr;
  const nlohmann::json* error = ok ? JSONShape::field(*answer, "error") : nullptr;
  // A wrongly typed "error" spoils the answer even when "ok" is true:
  // {"ok":true,"error":5,"result":{}} is malformed. A missing or null one is accepted.
  if (!ok || !ok->is_boolean() || (error && !error->is_null() && !error->is_string())) {
    throw ControlError::malformed("not a control answer");
  }
  if (!ok->get<bool>()) {
    throw ControlError::refused(error && error->is_string() ? error->get<std::string>() : "vabed refused the request");
  }
  // Only a missing key fails here; {"ok":true,"result":null} hands on null, and the record's
  // reader decides.
  const auto result = answer->find("result");
  if (result == answer->end())
    throw ControlError::malformed(JSONShapeError(JSONShapeError::Kind::missingKey, "result").description());
  return std::move(*result);  // the parsed line is ours: handed over, not copied
}

}  // namespace VabeKit
