/*
 * Carries a write through the service's approval step. answerTo sends the write and looks for a
 * held card in the body; without one the answer goes straight back, otherwise waitOn asks for the
 * decision again and again. Each of those answers passes through read, which sorts it into a Step,
 * and the loop in waitOn alone decides whether that Step returns, throws, or leads to another
 * call. The readers keep no state; the count of failures in a row lives in waitOn.
 */
#include "VabeKit/service/HeldWrite.h"

#include <thread>

#include "VabeKit/JSONShape.h"
#include "VabeKit/service/GraphMcpCall.h"
#include "platform/fileprovider/FileProviderError.h"
#include "platform/tasks/Task.h"

namespace VabeKit::HeldWrite {
namespace {

// In seconds. It is the timeout of each single wait call, not of the whole wait, which has no
// limit of its own while answers stay pending.
constexpr double kWaitTimeout = 90;
// Counts the retries after a first failure, so four failed calls in a row end the wait.
constexpr int kTransientRetries = 3;
constexpr std::chrono::seconds kPause{1};
constexpr char kUnreadable[] = "Quillmere's answer could not be read.";

// Opens a sentence, as in "Pausing this Mac was denied", while phraseOf follows a "to", as in
// "request to pause this Mac".
const char* subjectOf(Act act) {
  switch (act) {
    case Act::vabe: return "Vabing this Mac";
    case Act::pause: return "Pausing this Mac";
    case Act::resume: return "Resuming this Mac";
  }
  return "";
}

const char* phraseOf(Act act) {
  switch (act) {
    case Act::vabe: return "vabe this Mac";
    case Act::pause: return "pause this Mac";
    case Act::resume: return "resume this Mac";
  }
  return "";
}

// A denial grows by the parts that are given: "Pausing this Mac was denied." alone, or "Pausing
// this Mac was denied by Admin: not today." with both.
std::string describe(Act act, const Refusal::Reason& reason) {
  using Kind = Refusal::Reason::Kind;
  switch (reason.kind) {
    case Kind::denied: {
      std::string text = std::string(subjectOf(act)) + " was denied";
      if (reason.by) text += " by " + *reason.by;
      if (reason.reason) text += ": " + *reason.reason;
      return text + ".";
    }
    case Kind::failed: return reason.text;
    case Kind::expired: return std::string("The approval request to ") + phraseOf(act) + " expired. Try again.";
    case Kind::answerLost:
      if (act == Act::vabe)
        return "Vabing this Mac was approved, but its credential did not reach this app. If the dashboard lists a "
               "new device for this Mac, remove it, then vabe it again.";
      return std::string(subjectOf(act)) + " was approved, but its answer did not reach this app.";
  }
  return reason.text;
}

std::string_view textOf(const Data& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Step failedWith(std::string text) { return Step::refused(Refusal::Reason::failed(std::move(text))); }

// The "text" of each element of the result's "content", joined by line feeds.
std::string contentText(const nlohmann::json& result) {
  const auto content = result.find("content");
  // Content that is missing or not an array of objects counts as empty text, which the callers
  // then treat as an answer without words.
  if (content == result.end() || !isArrayOfObjects(*content)) return {};
  std::string text;
  bool first = true;
  for (const auto& element : *content) {
    const auto piece = nonEmptyText(element, "text");
    // Elements without text are skipped before the separator is added, so they leave no blank
    // lines behind.
    if (!piece) continue;
    if (!first) text += '\n';
    text += *piece;
    first = false;
  }
  return text;
}

// Reads a result flagged as an error, which also covers the normal states of an approval. The
// approval record is looked at first; only when its status is missing or unknown does the
// structured error code decide between another try and the end of the wait.
Step readError(const nlohmann::json& result, const std::string& text) {
  const nlohmann::json* meta = objectAt(result, "_meta");
  const nlohmann::json* record = meta ? objectAt(*meta, "io.quillmere/approval") : nullptr;
  const auto status = record ? nonEmptyText(*record, "status") : std::nullopt;
  // An absent status equals none of these literals and falls through. A status that matches
  // implies that `record` is not null, so the denied case can read it.
  if (status == "pending_approval") return Step::pending();
  if (status == "denied")
    return Step::refused(Refusal::Reason::denied(nonEmptyText(*record, "decided_by"), nonEmptyText(*record, "reason")));
  if (status == "expired") return Step::refused(Refusal::Reason::expired());
  if (status == "executed") {
    // An executed write can still arrive flagged as an error, for instance when its own answer
    // holds GraphQL errors. Text that parses to an object with "data" or "errors" is that answer;
    // anything else means the write ran but its answer is gone.
    const auto answer = parseJSONObject(text);
    if (answer && (answer->contains("data") || answer->contains("errors"))) return Step::done(dataFromString(text));
    return Step::refused(Refusal::Reason::answerLost());
  }
  const nlohmann::json* structured = objectAt(result, "structuredContent");
  const nlohmann::json* error = structured ? objectAt(*structured, "error") : nullptr;
  const auto code = error ? nonEmptyText(*error, "code") : std::nullopt;
  // These two codes alone are worth another try; any other code ends the wait with the text the
  // service gave.
  if (code == "approval_coordinator_unreachable" || code == "platform_db_unavailable") return Step::transient(text);
  return failedWith(text.empty() ? "Quillmere refused the wait." : text);
}

}  // namespace

std::string waitingLine(Act act) {
  // Ends in one ellipsis character.
  return std::string("Waiting for approval to ") + phraseOf(act) + "\u2026";
}

// The base class is initialized before the members, so describe reads `reason` before it is moved
// into reason_.
Refusal::Refusal(Act act, Reason reason) : Error(describe(act, reason)), act_(act), reason_(std::move(reason)) {}

Pacing Pacing::real() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::duration<double> duration, std::stop_token token) { platform::sleepFor(duration, token); }};
}

std::optional<std::string> heldCardIn(const Data& body) {
  const auto object = parseJSONObject(textOf(body));
  if (!object) return std::nullopt;
  const auto errors = object->find("errors");
  if (errors == object->end() || !isArrayOfObjects(*errors) || errors->empty()) return std::nullopt;
  // front() needs the check for an empty array above.
  const nlohmann::json* extensions = objectAt(errors->front(), "extensions");
  if (!extensions || lenient<std::string>(*extensions, "reason") != "approval_pending") return std::nullopt;
  return nonEmptyText(*extensions, "approvalId");
}

Step read(int status, const std::optional<std::string>& contentType, const Data& body) {
  // Outside 2xx the body is read as plain JSON with an "error" object, not as a JSON-RPC message.
  if (status < 200 || status > 299) {
    const auto object = parseJSONObject(textOf(body));
    const nlohmann::json* error = object ? objectAt(*object, "error") : nullptr;
    std::string message = (error ? nonEmptyText(*error, "message") : std::nullopt)
                              .value_or("Quillmere answered HTTP " + std::to_string(status) +
                                        " while waiting for the approval.");
    // A 404 ends the wait at once, while a 503 is tried again.
    return status < 500 ? failedWith(std::move(message)) : Step::transient(std::move(message));
  }
  const auto bytes = McpCall::message(contentType, body);
  const auto message = bytes ? parseJSONObject(textOf(*bytes)) : std::nullopt;
  if (!message) return failedWith(kUnreadable);
  const nlohmann::json* result = objectAt(*message, "result");
  // A JSON-RPC answer without a result reports its failure under "error"; its message goes to the
  // user when there is one.
  if (!result) {
    const nlohmann::json* error = objectAt(*message, "error");
    return failedWith((error ? nonEmptyText(*error, "message") : std::nullopt).value_or(kUnreadable));
  }
  const std::string text = contentText(*result);
  // Only an explicit true leads to readError; otherwise the joined text is taken as the write's
  // own answer.
  if (lenient<bool>(*result, "isError") == true) return readError(*result, text);
  return Step::done(dataFromString(text));
}

WriteAnswer answerTo(const platform::URLRequest& request, Act act, std::string_view apiUrl,
                     std::string_view accessToken, const std::function<void(Act)>& waiting,
                     const SendOperation& send, const Pacing& pacing, std::stop_token token) {
  ServiceAnswer first = send(request, token);
  // Has to run before the body is moved out below; the id it gives is a copy of its own.
  const auto approvalId = heldCardIn(first.body);
  if (!approvalId) return {first.status, std::move(first.body)};
  if (waiting) waiting(act);
  // The wait yields bytes only. Status 200 lets a reader that checks the status first, such as
  // parseRegistered, go on to the body.
  return {200, waitOn(*approvalId, act, apiUrl, accessToken, send, pacing, token)};
}

WriteAnswer answerTo(const platform::URLRequest& request, Act act, std::string_view apiUrl,
                     std::string_view accessToken, const std::function<void(Act)>& waiting,
                     const SendOperation& send, std::stop_token token) {
  return answerTo(request, act, apiUrl, accessToken, waiting, send, Pacing::real(), token);
}

Data waitOn(std::string_view approvalId, Act act, std::string_view apiUrl, std::string_view accessToken,
            const SendOperation& send, const Pacing& pacing, std::stop_token token) {
  // Built once and sent again on every round, so the whole wait uses the same access token.
  const auto request = McpCall::request(apiUrl, accessToken, "manage__approval_wait",
                                        {{"approval_id", std::string(approvalId)}}, kWaitTimeout);
  if (!request) throw Refusal(act, Refusal::Reason::failed(std::string(apiUrl) + " is not a URL"));

  int transientInARow = 0;
  while (true) {
    platform::checkCancellation(token);
    // Taken before the send, so the time measured below includes the wait at the service.
    const auto asked = pacing.now();
    Step step;
    try {
      const ServiceAnswer answer = send(*request, token);
      step = read(answer.status, answer.contentType, answer.body);
    } catch (const platform::CancellationError&) {
      // Passed on ahead of the catch-all, which would otherwise count a cancellation as a
      // transient failure.
      throw;
    } catch (...) {
      // Whatever the send threw, std::exception or not, is one more failure to retry.
      platform::checkCancellation(token);  // a send that failed because it was stopped
      // The text reaches the user only if this turns out to be the last failure allowed.
      step = Step::transient(platform::localizedDescriptionOf(std::current_exception()));
    }

    switch (step.kind) {
      case Step::Kind::done: return std::move(step.bytes);
      case Step::Kind::refused: throw Refusal(act, std::move(step.reason));
      case Step::Kind::pending:
        transientInARow = 0;
        // An answer after 0.2 seconds is followed by the full pause; one that was held for 30
        // seconds is followed by the next call right away.
        if (pacing.now() - asked < kPause) pacing.pause(kPause, token);
        break;
      case Step::Kind::transient:
        // The count is compared before it is raised: failures one to three find 0, 1 and 2 and
        // pause, the fourth finds 3 and throws its own text.
        if (transientInARow == kTransientRetries) throw Refusal(act, Refusal::Reason::failed(std::move(step.text)));
        ++transientInARow;
        pacing.pause(kPause, token);
        break;
    }
  }
}

Data waitOn(std::string_view approvalId, Act act, std::string_view apiUrl, std::string_view accessToken,
            const SendOperation& send, std::stop_token token) {
  return waitOn(approvalId, act, apiUrl, accessToken, send, Pacing::real(), token);
}

}  // namespace VabeKit::HeldWrite
