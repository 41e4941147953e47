/*
 * Cuts UTF-8 text into lines and trims its ends, decoding whole characters because some breaks and
 * spaces take several bytes. Results are views, so the caller's text must outlive them. Both
 * trimming functions hand a test to one shared scan, and the line-break test also serves the
 * splitter.
 */
#include "VabeKit/TextLines.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace VabeKit {
namespace {

bool isSpaceOrTab(UChar32 scalar) { return scalar == '\t' || u_charType(scalar) == U_SPACE_SEPARATOR; }

bool isLineBreak(UChar32 scalar) {
  return scalar == '\n' || scalar == '\r' || scalar == 0x0B || scalar == 0x0C || scalar == 0x85 || scalar == 0x2028 ||
         scalar == 0x2029;
}

// `text` without the scalars `drop` picks at either end.
std::string_view trimming(std::string_view text, bool (*drop)(UChar32)) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t begin = 0, end = static_cast<std::int32_t>(text.size());
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 scalar;
    U8_NEXT(bytes, next, end, scalar);
    if (!drop(scalar)) break;
    begin = next;
  }
  // `begin` now bounds the backward scan, so text made up only of dropped characters ends with
  // both equal and gives an empty view.
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 scalar;
    U8_PREV(bytes, begin, previous, scalar);
    if (!drop(scalar)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0, i = 0;
  while (i < length) {
    const std::int32_t at = i;
    UChar32 scalar;
    U8_NEXT(bytes, i, length, scalar);
    if (!isLineBreak(scalar)) continue;
    out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    // Without this step the LF would count as a second break, and "a\r\nb" would gain an empty
    // line in the middle.
    if (scalar == '\r' && i < length && bytes[i] == '\n') ++i;
    start = i;
  }
  // "a\n" leaves nothing here and gives one line; "a\nb" still has "b" to add.
  if (start < length) out.push_back(text.substr(static_cast<std::size_t>(start)));
  return out;
}

std::string_view trimmingSpacesAndTabs(std::string_view text) { return trimming(text, isSpaceOrTab); }

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
  return trimming(text, [](UChar32 scalar) { return isSpaceOrTab(scalar) || isLineBreak(scalar); });
}

}  // namespace VabeKit
