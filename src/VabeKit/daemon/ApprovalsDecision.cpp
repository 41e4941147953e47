/*
 * Builds the request that carries a decision to the service and turns the answer into an outcome.
 * `DecideRequest::make` reduces the configured text to an `Origin`, checks that the origin may
 * receive the token, and only then hands the token to `Graph::request`. `DecideOutcome::parse`
 * takes the HTTP status and body of the reply, sorts them by status, error code and type name, and
 * `description` words the result for the user. The same decision must be given to both halves,
 * since it selects the mutation sent and the answer field read.
 */
#include "VabeKit/daemon/ApprovalsDecision.h"

#include "VabeKit/JSONShape.h"
#include "VabeKit/service/Graph.h"
#include "platform/net/URLRules.h"

namespace VabeKit {

std::optional<Origin> Origin::make(const platform::URL& url) {
  Origin origin;
  origin.scheme = platform::asciiLowercase(url.scheme());
  if (!url.host() || url.host()->empty()) return std::nullopt;
  origin.host = platform::asciiLowercase(*url.host());
  // The host is kept without brackets, so "[::1]" is stored as "::1"; `description` puts them
  // back. The size check leaves a bare "[]" untouched.
  if (origin.host.size() > 2 && origin.host.front() == '[' && origin.host.back() == ']') {
    origin.host = origin.host.substr(1, origin.host.size() - 2);
  }
  int defaultPort;
  if (origin.scheme == "https") defaultPort = 443;
  else if (origin.scheme == "http") defaultPort = 80;
  else return std::nullopt;
  // A port equal to the scheme's default is dropped, so an https origin written with 443 equals
  // one written without a port. Port 443 on http is kept.
  if (url.port() && *url.port() != defaultPort) origin.port = url.port();
  return origin;
}

std::string Origin::description() const {
  // A colon inside the host marks an IPv6 address, which needs brackets to keep its colons apart
  // from the port's.
  const bool bracketed = host.find(':') != std::string::npos && !host.starts_with('[');
  std::string text = scheme + "://" + (bracketed ? "[" + host + "]" : host);
  if (port) text += ":" + std::to_string(*port);
  return text;
}

bool Origin::isSecureOrLoopback() const { return scheme == "https" || platform::isLoopbackHost(host); }

DecideError::DecideError(Kind kind, std::string payload, std::string description)
    : Error(std::move(description)), kind_(kind), payload_(std::move(payload)) {}

DecideError DecideError::notVabed(std::string origin) {
  // The text is composed before `origin` is moved into the payload; the other way round it would
  // name an empty origin.
  std::string text = "this machine is not vabed to a Quillmere origin (" + origin + "); not sending your session";
  return DecideError(Kind::notVabed, std::move(origin), std::move(text));
}

DecideError DecideError::insecure(std::string origin) {
  std::string text = origin + " is not https; not sending your session there";
  return DecideError(Kind::insecure, std::move(origin), std::move(text));
}

namespace DecideRequest {

platform::URLRequest make(const ApprovalCard& card, Decision decision, std::string_view vabedOrigin,
                          std::string_view accessToken, std::string_view userAgent) {
  const auto url = platform::acceptedURL(vabedOrigin);
  const auto origin = url ? Origin::make(*url) : std::nullopt;
  // There is no parsed origin to name here, so the error carries the text as it was given.
  if (!origin) throw DecideError::notVabed(std::string(vabedOrigin));
  // Must stay ahead of `Graph::request`, which receives the token: plain http passes only for a
  // loopback host.
  if (!origin->isSecureOrLoopback()) throw DecideError::insecure(origin->description());
  // The id travels as a GraphQL variable, so its characters never become part of the query text.
  const nlohmann::json variables = {{"input", {{"approvalId", card.approvalId}}}};
  // Only scheme, host and non-default port are passed on; a path or query in `vabedOrigin` is left
  // behind.
  auto request = Graph::request(origin->description(), accessToken,
                                decision == Decision::approve ? approveQuery : denyQuery, variables,
                                std::string(userAgent), 90);
  if (!request) throw DecideError::notVabed(std::string(vabedOrigin));
  return std::move(*request);
}

}  // namespace DecideRequest

DecideOutcome DecideOutcome::parse(Decision decision, int httpStatus, const Data& body) {
  // Checked before the body is read, so a 401 means signing in again whatever its body says.
  if (httpStatus == 401) return signInRequired();
  const Graph::Answer answer =
      Graph::answer(decision == Decision::approve ? "approveApproval" : "denyApproval", httpStatus, body);
  switch (answer.kind) {
    case Graph::Answer::Kind::error:
      if (answer.code == "UNAVAILABLE") return unavailable(answer.message);
      return failed(httpStatus, answer.message);
    case Graph::Answer::Kind::refused:
      // 429 (too many requests) and 503 (service unavailable) are passing conditions, so they are
      // told apart from a real failure.
      if (httpStatus == 429 || httpStatus == 503) return unavailable(answer.message);
      return failed(httpStatus, answer.message);
    case Graph::Answer::Kind::value: break;
  }
  if (!answer.object) return failed(httpStatus, "unreadable answer");
  const nlohmann::json& object = *answer.object;

  // "decided" stands in when the answer has no readable status word. The word is put in lower case
  // for the comparison with "expired" below and for the user's sentence.
  std::string status = "decided";
  if (const auto* approval = lenientValue(object, "approval")) {
    if (auto word = lenient<std::string>(*approval, "status")) status = platform::asciiLowercase(*word);
  }
  const auto message = lenient<std::string>(object, "message");
  const auto typeName = lenient<std::string>(object, "__typename");
  // Either success counts, whichever decision was sent.
  if (typeName == "ApproveApprovalSuccess" || typeName == "DenyApprovalSuccess") {
    // A success type can still carry the status "expired"; that is reported as an expiry, not as a
    // decision taken.
    return status == "expired" ? expired() : decided(status);
  }
  if (typeName == "ApprovalAlreadyDecided") return alreadyDecided(status, message);
  if (typeName == "NotFound" || typeName == "ApprovalNotDecidable") return notFound();
  // An unknown or absent type name ends here too, so the HTTP status shown may well be 200.
  return failed(httpStatus, message);
}

std::string DecideOutcome::description() const {
  // The colon belongs to the detail, so without a message the sentence closes cleanly: "The
  // decision failed (HTTP 500)."
  const std::string detail = message_ ? ": " + *message_ : std::string();
  switch (kind_) {
    case Kind::decided: return "Decided: the approval is " + status_ + ".";
    case Kind::alreadyDecided: return "Somebody decided first: the approval is " + status_ + detail + ".";
    case Kind::unavailable: return "Quillmere cannot take the decision now" + detail + ".";
    case Kind::failed: return "The decision failed (HTTP " + std::to_string(httpStatus_) + ")" + detail + ".";
    case Kind::expired: return "The approval expired before the decision.";
    case Kind::notFound: return "The approval does not exist or can no longer be decided.";
    case Kind::signInRequired: return "Quillmere refused the session; sign in again.";
  }
  return {};
}

}  // namespace VabeKit
