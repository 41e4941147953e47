/*
 * Reads event lines from the daemon into ControlEvent values and words them for people. decode
 * picks the case by the "event" name and leaves the fields to the matching fromJSON. It returns
 * none for a line it cannot use, which the subscription's loop skips before reading the next.
 */
#include "VabeKit/daemon/ControlProtocolEvents.h"

#include "VabeKit/JSONShape.h"

namespace VabeKit {

ApprovalSettled ApprovalSettled::fromJSON(const nlohmann::json& value) {
  return {required<std::string>(value, "approvalId"), required<std::string>(value, "status")};
}

// Each inner pair starts with a string, so the library builds an object, not an array.
nlohmann::json ApprovalSettled::toJSON() const { return {{"approvalId", approvalId}, {"status", status}}; }

DriveChanged DriveChanged::fromJSON(const nlohmann::json& value) {
  return DriveChanged(required<std::string>(value, "orgId"), optional<std::int64_t>(value, "seq"));
}

nlohmann::json DriveChanged::toJSON() const {
  nlohmann::json object = {{"orgId", orgId}};
  // Left out when unset, not written as null.
  if (seq) object["seq"] = *seq;
  return object;
}

std::optional<ControlEvent> ControlEvent::decode(std::string_view line) {
  const auto object = parseJSONIfValid(line);
  if (!object || !object->is_object()) return std::nullopt;
  const auto name = lenient<std::string>(*object, "event");
  if (!name) return std::nullopt;
  try {
    if (*name == "approval") return approval(ApprovalCard::fromJSON(requiredValue(*object, "card")));
    if (*name == "approval_settled") {
      return approvalSettled(ApprovalSettled::fromJSON(requiredValue(*object, "settled")));
    }
    if (*name == "stopping") return stopping();
  } catch (const JSONShapeError&) {
    // An approval or settlement whose content does not fit is dropped whole, not passed on as
    // another event.
    return std::nullopt;
  }
  if (*name == "drive_changed") {
    try {
      // The fields sit beside "event" in the same object, not under a key of their own.
      DriveChanged changed = DriveChanged::fromJSON(*object);
      if (!changed.orgId.empty()) return driveChanged(std::move(changed));
    } catch (const JSONShapeError&) {
    }
  }
  // Takes unknown names, and also a drive_changed without a usable orgId:
  // {"event":"drive_changed","orgId":""} arrives as other("drive_changed").
  return other(*name);
}

std::string ControlEvent::description() const {
  // Each accessor is dereferenced only under its own kind.
  switch (kind()) {
    case Kind::approval: {
      const ApprovalCard& card = *this->card();
      const auto text = ApprovalNotification::textFor(card);
      return "approval " + card.approvalId + ": " + text.title + " " + text.subtitle + ". " + text.body +
             " (expires " + card.expiresAt + ")";
    }
    case Kind::approvalSettled: return "approval " + settled()->approvalId + " settled: " + settled()->status;
    case Kind::driveChanged:
      // With orgId "acme" and seq 7 this reads "Drive of acme changed (change 7)"; without seq the
      // bracket is left out.
      return "Drive of " + changed()->orgId + " changed" +
             (changed()->seq ? " (change " + std::to_string(*changed()->seq) + ")" : std::string());
    case Kind::other: return "event \"" + *otherName() + "\"";
    case Kind::stopping: return "vabed is stopping";
  }
  return {};
}

}  // namespace VabeKit
