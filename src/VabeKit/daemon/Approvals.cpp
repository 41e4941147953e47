/*
 * Reads approval cards from JSON, writes them back, and builds from a card what its notification
 * shows and carries. Reading is strict and throws, and `toJSON` must keep writing the keys
 * `fromJSON` reads, because `userInfoFor` stores a card as JSON text and `cardFromUserInfo`
 * rebuilds it through the same pair. Title and category both follow `mayApprove`, so the question
 * asked and the category chosen agree. The functions share no state.
 */
#include "VabeKit/daemon/Approvals.h"

#include <vector>

#include "VabeKit/JSONShape.h"
#include "VabeKit/model/DriveDigest.h"

namespace VabeKit {

namespace {

// An absent value leaves its key out instead of writing null; a present but empty text is still
// written.
void putIfPresent(nlohmann::json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

std::string replacingAll(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// The tool name cut at every "__", from the left; empty pieces count.
std::vector<std::string> toolPieces(std::string_view tool) {
  std::vector<std::string> pieces;
  for (;;) {
    const auto at = tool.find("__");
    if (at == std::string_view::npos) break;
    pieces.emplace_back(tool.substr(0, at));
    tool.remove_prefix(at + 2);
  }
  // The rest after the last separator is added even when empty, so the result has at least one
  // piece and `textFor` may call `back()` unchecked. "a___b" gives "a" and "_b".
  pieces.emplace_back(tool);
  return pieces;
}

// The order matters: "everyone" and "personal" win over a name, while a team's own name wins over
// the general words. An absent kind equals none of the texts and falls through.
std::string placeWords(const ApprovalCard::Space& space) {
  if (space.kind == "everyone") return "Everyone";
  if (space.kind == "personal") return "a personal space";
  if (space.name) return *space.name;
  if (space.kind == "team") return "a team space";
  return "a space";
}

}  // namespace

ApprovalCard::Space ApprovalCard::Space::fromJSON(const nlohmann::json& value) {
  return Space{required<std::string>(value, "id"), optional<std::string>(value, "kind"),
               optional<std::string>(value, "name")};
}

nlohmann::json ApprovalCard::Space::toJSON() const {
  nlohmann::json object = {{"id", id}};
  putIfPresent(object, "kind", kind);
  putIfPresent(object, "name", name);
  return object;
}

std::optional<platform::Date> ApprovalCard::expiry() const { return ISO8601::parse(expiresAt); }

bool ApprovalCard::isExpiredAt(platform::Date date) const {
  const auto until = expiry();
  return until && !(date < *until);
}

ApprovalCard ApprovalCard::fromJSON(const nlohmann::json& value) {
  ApprovalCard card;
  card.approvalId = required<std::string>(value, "approvalId");
  card.tool = required<std::string>(value, "tool");
  card.summary = optional<std::string>(value, "summary");
  // A space that is present must be whole: one without an id throws and makes the whole card
  // unreadable.
  if (const auto* space = optionalValue(value, "space")) card.space = Space::fromJSON(*space);
  card.expiresAt = required<std::string>(value, "expiresAt");
  card.canApprove = optional<bool>(value, "canApprove");
  return card;
}

nlohmann::json ApprovalCard::toJSON() const {
  nlohmann::json object = {{"approvalId", approvalId}, {"tool", tool}, {"expiresAt", expiresAt}};
  putIfPresent(object, "summary", summary);
  if (space) object["space"] = space->toJSON();
  // Written only when the service answered, so a card read back still tells no answer from an
  // explicit yes.
  if (canApprove) object["canApprove"] = *canApprove;
  return object;
}

std::string_view rawValueOf(Decision decision) noexcept {
  return decision == Decision::approve ? "approve" : "deny";
}

std::optional<Decision> decisionWithRawValue(std::string_view text) noexcept {
  if (text == "approve") return Decision::approve;
  if (text == "deny") return Decision::deny;
  return std::nullopt;
}

namespace ApprovalNotification {

std::string categoryFor(const ApprovalCard& card) {
  return std::string(card.mayApprove() ? category : denyOnlyCategory);
}

std::optional<Decision> decisionForAction(std::string_view action) noexcept {
  if (action == approveAction) return Decision::approve;
  if (action == denyAction) return Decision::deny;
  return std::nullopt;
}

Text textFor(const ApprovalCard& card) {
  const std::vector<std::string> pieces = toolPieces(card.tool);
  const std::string action = replacingAll(pieces.back(), '_', ' ');
  std::string source;
  // "device__studio_mac__shell_exec" becomes "this machine (studio-mac)" with the action "shell
  // exec". "device__run" has only two pieces, so its source is plain "device".
  if (pieces.size() >= 3 && pieces[0] == "device") source = "this machine (" + replacingAll(pieces[1], '_', '-') + ")";
  else if (pieces.size() >= 2) source = pieces[0];
  else source = "Quillmere";

  Text text;
  text.title = (card.mayApprove() ? "Approve " : "Deny ") + action + "?";
  text.subtitle = card.space ? source + " in " + placeWords(*card.space)
                             : source + ": the organization's card, and an org admin decides";
  // An empty summary counts as none, so the body falls back to the full tool name.
  text.body = card.summary && !card.summary->empty() ? *card.summary : card.tool;
  return text;
}

std::map<std::string, std::string> userInfoFor(const ApprovalCard& card) {
  std::string encoded;
  try {
    encoded = card.toJSON().dump();
  } catch (const nlohmann::json::exception&) {
    // Text that is not UTF-8 cannot be written as JSON; the entry stays empty.
  }
  return {{std::string(cardKey), encoded}};
}

std::optional<ApprovalCard> cardFromUserInfo(const nlohmann::json& userInfo) noexcept {
  // `fromJSON` throws on a card of the wrong shape, and an exception leaving a noexcept function
  // would end the process.
  try {
    const auto text = lenient<std::string>(userInfo, std::string(cardKey));
    if (!text) return std::nullopt;
    const auto value = parseJSONIfValid(*text);
    if (!value) return std::nullopt;
    return ApprovalCard::fromJSON(*value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ApprovalNotification

}  // namespace VabeKit
