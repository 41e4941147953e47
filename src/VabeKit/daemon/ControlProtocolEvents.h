#pragma once
// The event lines a subscription receives after its answer, one JSON object a
// line whose "event" names the event. The app gives the events their meaning;
// nothing here acts on them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "VabeKit/daemon/Approvals.h"

namespace VabeKit {

// An approval that no longer waits: approved, denied, expired, ...
struct ApprovalSettled {
  std::string approvalId;
  std::string status;

  static ApprovalSettled fromJSON(const nlohmann::json& value);  // strict; throws JSONShapeError
  nlohmann::json toJSON() const;
  bool operator==(const ApprovalSettled&) const = default;
};

// An organization's Drive changed.
struct DriveChanged {
  std::string orgId;
  std::optional<std::int64_t> seq;  // the change's sequence number, when the daemon knows it

  DriveChanged(std::string orgId, std::optional<std::int64_t> seq) : orgId(std::move(orgId)), seq(seq) {}
  static DriveChanged fromJSON(const nlohmann::json& value);  // strict; throws JSONShapeError
  nlohmann::json toJSON() const;                             // "seq" left out when absent
  bool operator==(const DriveChanged&) const = default;
};

class ControlEvent {
 public:
  enum class Kind { approval, approvalSettled, driveChanged, other, stopping };

  static ControlEvent approval(ApprovalCard card) { return ControlEvent(std::move(card)); }
  static ControlEvent approvalSettled(ApprovalSettled settled) { return ControlEvent(std::move(settled)); }
  static ControlEvent driveChanged(DriveChanged changed) { return ControlEvent(std::move(changed)); }
  static ControlEvent other(std::string name) { return ControlEvent(Other{std::move(name)}); }
  static ControlEvent stopping() { return ControlEvent(Stopping{}); }

  // The event of one line (without its newline); none when the line is not JSON,
  // not an object, has no textual "event", or its approval card or settled record
  // cannot be read. A "drive_changed" line that cannot be read is `other`.
  static std::optional<ControlEvent> decode(std::string_view line);

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  // The payload of each kind; null for the other kinds.
  const ApprovalCard* card() const noexcept { return std::get_if<ApprovalCard>(&value_); }
  const ApprovalSettled* settled() const noexcept { return std::get_if<ApprovalSettled>(&value_); }
  const DriveChanged* changed() const noexcept { return std::get_if<DriveChanged>(&value_); }
  const std::string* otherName() const noexcept {
    const auto* other = std::get_if<Other>(&value_);
    return other ? &other->name : nullptr;
  }

  // One line of English for people watching the stream.
  std::string description() const;

  bool operator==(const ControlEvent&) const = default;

 private:
  struct Other {
    std::string name;
    bool operator==(const Other&) const = default;
  };
  struct Stopping {
    bool operator==(const Stopping&) const = default;
  };
  // In the order of Kind.
  using Value = std::variant<ApprovalCard, ApprovalSettled, DriveChanged, Other, Stopping>;
  template <class T>
  explicit ControlEvent(T value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace VabeKit
