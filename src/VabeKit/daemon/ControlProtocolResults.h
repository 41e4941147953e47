#pragma once
// The result records of the daemon's answers, each read strictly from the
// answer's "result": a required key that is missing or null, or any value of
// the wrong kind, throws JSONShapeError (which decodeControlAnswer reports as
// malformed). Unknown keys are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Date.h"

namespace VabeKit {

// Any result at all, kept as the daemon sent it: for the ops whose result the
// app does not read (stop, reload, sleep, wake). The answer must still carry a
// "result" key.
struct ControlAnyResult {
  nlohmann::json value;
  static ControlAnyResult fromJSON(const nlohmann::json& value) { return {value}; }
  bool operator==(const ControlAnyResult&) const = default;
};

struct PermissionsAnswer {
  bool asking = false;
  static PermissionsAnswer fromJSON(const nlohmann::json& value);
  bool operator==(const PermissionsAnswer&) const = default;
};

struct BrowserResumeAnswer {
  std::int64_t resumed = 0;
  static BrowserResumeAnswer fromJSON(const nlohmann::json& value);
  bool operator==(const BrowserResumeAnswer&) const = default;
};

struct BrowserShowAnswer {
  std::int64_t windowId = 0;
  std::optional<std::int64_t> tabId;
  static BrowserShowAnswer fromJSON(const nlohmann::json& value);
  bool operator==(const BrowserShowAnswer&) const = default;
};

// One recent tool call of the daemon.
struct CallEntry {
  std::string ts;  // ISO 8601 text
  std::string tool;
  std::optional<std::string> provider;
  std::string status;  // "ok", "tool_error", "cancelled", "not_dispatched", or another word
  std::optional<std::string> code;
  std::int64_t ms = 0;
  std::optional<std::string> delivery;
  std::optional<std::string> route;

  // ts, "|", tool: two entries of the same call at the same time are one entry.
  std::string id() const;
  // `delivery` when it is exactly "foreground" or "desktop".
  std::optional<std::string> takeover() const;
  // The text shown for the call: "ok", "failed", "refused (no grant)", ...
  std::string outcome() const;
  // `ts` as a date; none when it is not ISO 8601 text.
  std::optional<platform::Date> date() const;

  static CallEntry fromJSON(const nlohmann::json& value);
  bool operator==(const CallEntry&) const = default;
};

// Every entry must read, or the whole answer fails.
struct CallsResult {
  std::vector<CallEntry> calls;
  static CallsResult fromJSON(const nlohmann::json& value);
  bool operator==(const CallsResult&) const = default;
};

}  // namespace VabeKit
