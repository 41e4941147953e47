#pragma once
// How a local change meets a newer server version: the precondition a write
// carries, whether a deletion may go ahead, and the name of a conflict copy.
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"
#include "platform/foundation/TimeZone.h"

namespace VabeKit {

// The precondition of an object write.
class DriveWriteCondition {
 public:
  enum class Kind {
    etag,    // only while the stored object still has this etag (If-Match)
    absent,  // only while no object exists at the key (If-None-Match: *)
    none,    // unconditional
  };

  static DriveWriteCondition etag(std::string tag) { return DriveWriteCondition(Kind::etag, std::move(tag)); }
  static DriveWriteCondition absent() { return DriveWriteCondition(Kind::absent, {}); }
  static DriveWriteCondition none() { return DriveWriteCondition(Kind::none, {}); }

  Kind kind() const { return kind_; }
  // The etag, without quotes, of an `etag` condition; "" for the others.
  const std::string& etagValue() const { return tag_; }

  bool operator==(const DriveWriteCondition&) const = default;

 private:
  DriveWriteCondition(Kind kind, std::string tag) : kind_(kind), tag_(std::move(tag)) {}
  Kind kind_;
  std::string tag_;
};

namespace DriveConflictRule {

// `etag` on a present, non-empty base etag; `absent` otherwise, so a change made
// on no known server version never overwrites an object that appeared meanwhile.
DriveWriteCondition condition(const std::optional<std::string>& base);

// True when the server holds nothing any more, else only when the server still
// holds the base version.
bool mayDelete(const std::optional<std::string>& base, const std::optional<std::string>& server);

// "report (conflicted copy 2025-03-07 0905).docx", with " N" before the ")" from
// attempt 2 on; the base is cut by whole characters to keep within 255 bytes.
std::string copyNameFor(std::string_view name, platform::Date date, int attempt, const platform::TimeZone& timeZone);

}  // namespace DriveConflictRule
}  // namespace VabeKit
