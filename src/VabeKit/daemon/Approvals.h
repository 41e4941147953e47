#pragma once
// Approval cards: an agent's tool call that waits for a person's consent. The
// daemon sends them on its event stream; the app shows each as a notification
// with an approve and a deny action and sends the choice to the service.
//
// Nothing here talks to the notification centre: the host registers the
// categories and actions below and posts what `ApprovalNotification` builds.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/foundation/Date.h"

namespace VabeKit {

struct ApprovalCard {
  // Where an approval belongs: a space of the organization.
  struct Space {
    std::string id;
    std::optional<std::string> kind;  // "everyone", "personal", "team" have a meaning; others are kept
    std::optional<std::string> name;

    // Strict: "id" must be a text, "kind" and "name" texts or absent (null counts as absent).
    static Space fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;  // absent fields left out
    bool operator==(const Space&) const = default;
  };

  std::string approvalId;  // the service's id of the approval
  std::string tool;        // "__"-separated tool name, e.g. "device__studio_mac__shell_exec"
  std::optional<std::string> summary;
  std::optional<Space> space;
  std::string expiresAt;  // ISO 8601 text, kept as sent
  std::optional<bool> canApprove;

  // Whether this user may approve; an absent answer counts as yes.
  bool mayApprove() const noexcept { return canApprove.value_or(true); }
  // `expiresAt` as a date; none when it is not ISO 8601 text.
  std::optional<platform::Date> expiry() const;
  // True once `date` has reached the expiry; a card without a readable expiry never expires.
  bool isExpiredAt(platform::Date date) const;

  // Strict: a missing required key or a value of the wrong kind throws
  // JSONShapeError; unknown keys are ignored.
  static ApprovalCard fromJSON(const nlohmann::json& value);
  nlohmann::json toJSON() const;  // absent fields left out
  bool operator==(const ApprovalCard&) const = default;
};

enum class Decision { approve, deny };

// "approve" or "deny".
std::string_view rawValueOf(Decision decision) noexcept;
// The decision named by exactly "approve" or "deny"; none for any other text.
std::optional<Decision> decisionWithRawValue(std::string_view text) noexcept;

// What the host needs to show a card as a notification and to read the user's answer.
namespace ApprovalNotification {

inline constexpr std::string_view category = "VABE_APPROVAL";                   // may be approved
inline constexpr std::string_view denyOnlyCategory = "VABE_APPROVAL_DENY_ONLY";  // may only be denied
inline constexpr std::string_view approveAction = "VABE_APPROVE";
inline constexpr std::string_view denyAction = "VABE_DENY";
inline constexpr std::string_view cardKey = "vabe.card";  // user-info key holding the card

struct Text {
  std::string title;     // "Approve shell exec?"
  std::string subtitle;  // "this machine (studio-mac) in Everyone"
  std::string body;      // the card's summary, else its tool
  bool operator==(const Text&) const = default;
};

std::string categoryFor(const ApprovalCard& card);
// Exactly "VABE_APPROVE" or "VABE_DENY"; none for any other action.
std::optional<Decision> decisionForAction(std::string_view action) noexcept;
Text textFor(const ApprovalCard& card);
// One entry: `cardKey` to the card's JSON text.
std::map<std::string, std::string> userInfoFor(const ApprovalCard& card);
// The card that `userInfoFor` stored in a notification's user info (a JSON
// object of any values); none when the entry is missing, not a text, or not a
// readable card.
std::optional<ApprovalCard> cardFromUserInfo(const nlohmann::json& userInfo) noexcept;

}  // namespace ApprovalNotification

}  // namespace VabeKit
