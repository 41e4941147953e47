#pragma once
// Unicode rules the Drive's names and paths depend on, over ICU.
//
// Text is UTF-8 in std::string. Pure-ASCII input never reaches ICU: it is
// already in NFC, its case fold is A-Z -> a-z, and each byte is one
// user-perceived character except CR LF. Ill-formed UTF-8 is read as U+FFFD
// per maximal subpart, the same way repairUtf8 treats it; only `equivalent`
// takes it as the bytes it is.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace VabeKit::DriveText {

bool isAscii(std::string_view text) noexcept;
bool isValidUtf8(std::string_view text) noexcept;

// The text with every ill-formed sequence replaced by U+FFFD, one per maximal subpart.
std::string repairUtf8(std::string_view bytes);

// Canonical composition (NFC).
std::string nfc(std::string_view text);

// Case folding only (no diacritics or widths), the same in every locale.
std::string caseFold(std::string_view text);

// Lower case by the full Unicode mapping, the same in every locale.
std::string lowercased(std::string_view text);

// Equality that treats canonically equivalent text as equal. Text that is not
// well-formed UTF-8 has no canonical form: it equals only its very bytes.
bool equivalent(std::string_view a, std::string_view b);

// When `text` begins with `prefix` character by character (each user-perceived
// character compared up to canonical equivalence), the rest of `text` after as
// many characters as `prefix` has; else nothing. An empty prefix matches.
std::optional<std::string_view> afterEquivalentPrefix(std::string_view text, std::string_view prefix);
inline bool hasEquivalentPrefix(std::string_view text, std::string_view prefix) {
  return afterEquivalentPrefix(text, prefix).has_value();
}

// User-perceived characters (extended grapheme clusters).
std::string_view lastGrapheme(std::string_view text);
std::string_view droppingLastGrapheme(std::string_view text);
// The longest leading run of whole characters that fits in `maxBytes` bytes.
std::string_view prefixWithinBytes(std::string_view text, std::size_t maxBytes);

// White space and line breaks: general category Zs, U+0009 to U+000D, U+0085, U+2028, U+2029.
bool isWhitespaceOrNewline(char32_t scalar) noexcept;

// Scalars of the text in order (ill-formed sequences read as U+FFFD).
std::optional<char32_t> firstScalar(std::string_view text) noexcept;
std::optional<char32_t> lastScalar(std::string_view text) noexcept;
bool containsScalar(std::string_view text, bool (*test)(char32_t) noexcept) noexcept;

}  // namespace VabeKit::DriveText
