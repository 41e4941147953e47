/*
 * Settles conflicts between a local change and the server by comparing etags as plain text, and
 * names the copy that keeps the losing version. The functions hold no state and contact no server,
 * so the caller supplies the etags it knows.
 */
#include "VabeKit/model/DriveConflictRule.h"

#include <cstdio>

#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveText.h"

namespace VabeKit::DriveConflictRule {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
// A longer "extension" is more likely part of the name than a type, and keeping
// it whole could leave no room for the base.
constexpr std::size_t kMaxExtensionBytes = 64;

}  // namespace

DriveWriteCondition condition(const std::optional<std::string>& base) {
  if (base && !base->empty()) return DriveWriteCondition::etag(*base);
  return DriveWriteCondition::absent();
}

bool mayDelete(const std::optional<std::string>& base, const std::optional<std::string>& server) {
  if (!server) return true;
  // Without a known base there is no proof that the server's object is the one the user deleted,
  // so it is kept.
  if (!base || base->empty()) return false;
  return *base == *server;
}

std::string copyNameFor(std::string_view name, platform::Date date, int attempt, const platform::TimeZone& timeZone) {
  const platform::TimeZone::Components at = timeZone.componentsOf(date);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d%02d", at.year, at.month, at.day, at.hour, at.minute);

  std::string suffix = " (conflicted copy ";
  suffix += stamp;
  if (attempt >= 2) {
    suffix += ' ';
    suffix += std::to_string(attempt);
  }
  suffix += ')';

  auto [base, extension] = DriveItemMapper::splitExtension(name);
  if (extension.size() > kMaxExtensionBytes) {
    base = name;
    extension = {};
  }
  // Suffix and extension are never cut, only the base. For ".docx" on a first attempt the suffix
  // takes 34 bytes and the extension 5, leaving 216 for the base.
  const std::size_t fixed = suffix.size() + extension.size();
  base = DriveText::prefixWithinBytes(base, fixed < kMaxNameBytes ? kMaxNameBytes - fixed : 0);

  std::string out(base);
  out += suffix;
  out += extension;
  return out;
}

}  // namespace VabeKit::DriveConflictRule
