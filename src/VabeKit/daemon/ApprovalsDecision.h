#pragma once
// Sending the user's decision on an approval card to the service, as the
// signed-in user, through the GraphQL endpoint of the origin this machine is
// linked to; and reading the answer into an outcome the app can show.
//
// The session's token goes only to an origin that is https or on this machine.
// Both halves are pure: the app sends the request with its own send operation.
#include <optional>
#include <string>
#include <string_view>

#include "VabeKit/Data.h"
#include "VabeKit/Error.h"
#include "VabeKit/daemon/Approvals.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"

namespace VabeKit {

// The scheme, host and port of a service origin, as the app compares and writes them.
struct Origin {
  std::string scheme;       // "http" or "https", lower case
  std::string host;         // lower case; an IPv6 address without its brackets
  std::optional<int> port;  // absent when the URL names none or the scheme's default

  // None for a URL without a host, or with a scheme other than http and https.
  static std::optional<Origin> make(const platform::URL& url);
  // "https://host", "http://[::1]:8080".
  std::string description() const;
  // https, or plain http to this machine.
  bool isSecureOrLoopback() const;

  bool operator==(const Origin&) const = default;
};

// Why a decision is not sent.
class DecideError : public Error {
 public:
  enum class Kind {
    notVabed,  // the origin text is not an http or https origin
    insecure,  // the origin is neither https nor this machine
  };
  static DecideError notVabed(std::string origin);
  static DecideError insecure(std::string origin);

  Kind kind() const noexcept { return kind_; }
  const std::string& payload() const noexcept { return payload_; }
  bool operator==(const DecideError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

 private:
  DecideError(Kind kind, std::string payload, std::string description);
  Kind kind_;
  std::string payload_;
};

namespace DecideRequest {

inline constexpr std::string_view approveQuery =
    "mutation ApproveApproval($input: ApproveApprovalInput!) {\n"
    "  approveApproval(input: $input) {\n"
    "    __typename\n"
    "    ... on ApproveApprovalSuccess { approval { status } }\n"
    "    ... on ApprovalAlreadyDecided { approval { status } }\n"
    "    ... on Error { message }\n"
    "  }\n"
    "}";
inline constexpr std::string_view denyQuery =
    "mutation DenyApproval($input: DenyApprovalInput!) {\n"
    "  denyApproval(input: $input) {\n"
    "    __typename\n"
    "    ... on DenyApprovalSuccess { approval { status } }\n"
    "    ... on ApprovalAlreadyDecided { approval { status } }\n"
    "    ... on Error { message }\n"
    "  }\n"
    "}";

// The GraphQL POST of `decision` on `card` to the bare origin of `vabedOrigin`
// followed by "/graphql", with the token and the user agent (always sent, also
// when empty), and a 90 s limit. Throws DecideError; nothing is built for an
// origin the token may not go to.
platform::URLRequest make(const ApprovalCard& card, Decision decision, std::string_view vabedOrigin,
                          std::string_view accessToken, std::string_view userAgent);

}  // namespace DecideRequest

class DecideOutcome {
 public:
  enum class Kind {
    decided,         // taken; `status` is the approval's status word
    alreadyDecided,  // somebody decided first; `status`, and the service's `message` when it gave one
    unavailable,     // the service cannot take decisions now; `message`
    failed,          // any other failure; `httpStatus` and `message`
    expired,         // the approval expired before the decision
    notFound,        // no such approval, or it can no longer be decided
    signInRequired,  // the service refused the session
  };

  static DecideOutcome decided(std::string status) { return {Kind::decided, std::move(status), {}, 0}; }
  static DecideOutcome alreadyDecided(std::string status, std::optional<std::string> message) {
    return {Kind::alreadyDecided, std::move(status), std::move(message), 0};
  }
  static DecideOutcome unavailable(std::optional<std::string> message) {
    return {Kind::unavailable, {}, std::move(message), 0};
  }
  static DecideOutcome failed(int httpStatus, std::optional<std::string> message) {
    return {Kind::failed, {}, std::move(message), httpStatus};
  }
  static DecideOutcome expired() { return {Kind::expired, {}, {}, 0}; }
  static DecideOutcome notFound() { return {Kind::notFound, {}, {}, 0}; }
  static DecideOutcome signInRequired() { return {Kind::signInRequired, {}, {}, 0}; }

  // The outcome of the answer to a decision; never fails.
  static DecideOutcome parse(Decision decision, int httpStatus, const Data& body);

  Kind kind() const noexcept { return kind_; }
  const std::string& status() const noexcept { return status_; }
  const std::optional<std::string>& message() const noexcept { return message_; }
  int httpStatus() const noexcept { return httpStatus_; }

  // One sentence for the user.
  std::string description() const;

  bool operator==(const DecideOutcome&) const = default;

 private:
  DecideOutcome(Kind kind, std::string status, std::optional<std::string> message, int httpStatus)
      : kind_(kind), status_(std::move(status)), message_(std::move(message)), httpStatus_(httpStatus) {}
  Kind kind_;
  std::string status_;
  std::optional<std::string> message_;
  int httpStatus_;
};

}  // namespace VabeKit
