/*
 * Builds the daemon's answer records from JSON and derives the texts shown for a recent tool call.
 * CallsResult hands each array element to CallEntry::fromJSON, which stores the words as sent, and
 * the derived texts are worked out from those fields on every call.
 */
#include "VabeKit/daemon/ControlProtocolResults.h"

#include "VabeKit/JSONShape.h"
#include "VabeKit/model/DriveDigest.h"

namespace VabeKit {

PermissionsAnswer PermissionsAnswer::fromJSON(const nlohmann::json& value) {
  return {required<bool>(value, "asking")};
}

BrowserResumeAnswer BrowserResumeAnswer::fromJSON(const nlohmann::json& value) {
  return {required<std::int64_t>(value, "resumed")};
}

BrowserShowAnswer BrowserShowAnswer::fromJSON(const nlohmann::json& value) {
  return {required<std::int64_t>(value, "windowId"), optional<std::int64_t>(value, "tabId")};
}

std::string CallEntry::id() const { return ts + "|" + tool; }

std::optional<std::string> CallEntry::takeover() const {
  // An absent `delivery` equals neither literal, so it falls through to none as any other word
  // does.
  if (delivery == "foreground" || delivery == "desktop") return delivery;
  return std::nullopt;
}

std::string CallEntry::outcome() const {
  if (status == "ok") return "ok";
  // An absent `code` compares unequal here, so a tool error without one reads "failed".
  if (status == "tool_error") return code == "result_too_large" ? "result too large" : "failed";
  if (status == "cancelled") return "cancelled";
  if (status == "not_dispatched") {
    // Must come before `*code` below, since dereferencing an empty optional is undefined.
    if (!code) return "refused";
    std::string words = *code;
    for (char& c : words) {
      // "no_grant" becomes "no grant", giving "refused (no grant)".
      if (c == '_') c = ' ';
    }
    return "refused (" + words + ")";
  }
  // A status word not handled above is shown unchanged.
  return status;
}

std::optional<platform::Date> CallEntry::date() const { return ISO8601::parse(ts); }

CallEntry CallEntry::fromJSON(const nlohmann::json& value) {
  CallEntry entry;
  entry.ts = required<std::string>(value, "ts");
  entry.tool = required<std::string>(value, "tool");
  entry.provider = optional<std::string>(value, "provider");
  entry.status = required<std::string>(value, "status");
  entry.code = optional<std::string>(value, "code");
  entry.ms = required<std::int64_t>(value, "ms");
  entry.delivery = optional<std::string>(value, "delivery");
  entry.route = optional<std::string>(value, "route");
  return entry;
}

CallsResult CallsResult::fromJSON(const nlohmann::json& value) {
  return {everyElement(requiredValue(value, "calls"), "calls",
                       [](const nlohmann::json& element) { return CallEntry::fromJSON(element); })};
}

}  // namespace VabeKit
