/*
 * Compares, normalizes, case-maps and cuts UTF-8 text, with a byte-only path for ASCII and ICU for
 * the rest. Normalizing and case mapping repair ill-formed input first and build new strings,
 * while the cutting functions return views into the caller's buffer. Cutting non-ASCII text rests
 * on one break iterator per thread, which Breaks points at a text for as long as it lives, so two
 * Breaks must not be alive on one thread at once. ICU failures, and non-ASCII text too long for
 * its 32-bit lengths, surface as exceptions; the noexcept functions use only byte tests, ICU's
 * decoding macros and a character table lookup.
 */
#include "VabeKit/model/DriveText.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace VabeKit::DriveText {
namespace {

[[noreturn]] void icuFailure(const char* what, UErrorCode status) {
  throw std::runtime_error(std::string("unicode: ") + what + ": " + u_errorName(status));
}

// ICU counts in signed 32 bits: a longer text is refused here, because the cast would otherwise
// turn its size into a wrong, possibly negative length.
std::int32_t icuLength(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw std::length_error("unicode: text too long");
  return static_cast<std::int32_t>(text.size());
}

const icu::Normalizer2& nfcNormalizer() {
  // ICU owns the instance, so it is never deleted here. If the lambda throws, the static stays
  // uninitialized and the next call tries again.
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) icuFailure("NFC", status);
    return n;
  }();
  return *instance;
}

// A break iterator is not safe to share between threads; one per thread is
// far cheaper than one per call.
icu::BreakIterator& characterBreaks() {
  thread_local std::unique_ptr<icu::BreakIterator> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale keeps character boundaries the same whatever locale the user has set.
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) icuFailure("character breaks", status);
    return it;
  }();
  return *instance;
}

// Points the thread's break iterator at `text` for the lifetime of the value.
class Breaks {
 public:
  // Borrows both the thread's iterator and the bytes of `text`, which must stay in place until
  // destruction. The function `boundaries` drops its Breaks before returning, which is why
  // afterEquivalentPrefix can call it twice in a row.
  explicit Breaks(std::string_view text) : it_(characterBreaks()) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&utext_, text.data(), icuLength(text), &status);
    if (U_SUCCESS(status)) it_.setText(&utext_, status);
    if (U_FAILURE(status)) {
      // The destructor does not run for a constructor that throws, so the UText is closed here.
      utext_close(&utext_);
      icuFailure("character breaks", status);
    }
  }
  ~Breaks() { utext_close(&utext_); }
  Breaks(const Breaks&) = delete;
  Breaks& operator=(const Breaks&) = delete;
  icu::BreakIterator* operator->() { return &it_; }

 private:
  icu::BreakIterator& it_;
  UText utext_ = UTEXT_INITIALIZER;
};

// Every character boundary of the text, 0 and text.size() included.
std::vector<std::size_t> boundaries(std::string_view text) {
  std::vector<std::size_t> out;
  if (isAscii(text)) {
    out.reserve(text.size() + 1);
    // n characters give n + 1 offsets: "a\r\nb" gives 0, 1, 3, 4, and an empty text gives just 0.
    // The tests for both ends come first, which keeps text[i - 1] and text[i] in range.
    for (std::size_t i = 0; i <= text.size(); ++i)
      if (i == 0 || i == text.size() || !(text[i - 1] == '\r' && text[i] == '\n')) out.push_back(i);
    return out;
  }
  Breaks breaks(text);
  for (std::int32_t b = breaks->first(); b != icu::BreakIterator::DONE; b = breaks->next())
    out.push_back(static_cast<std::size_t>(b));
  return out;
}

// The text itself when it is well-formed, else its repair kept in `storage`.
std::string_view wellFormed(std::string_view text, std::string& storage) {
  // The result may point into `storage`, so the caller keeps that string alive and unchanged while
  // it uses the view.
  if (isValidUtf8(text)) return text;
  storage = repairUtf8(text);
  return storage;
}

}  // namespace

bool isAscii(std::string_view text) noexcept {
  // Accumulating without an early exit lets the compiler vectorize the scan.
  unsigned char seen = 0;
  for (char c : text) seen |= static_cast<unsigned char>(c);
  return seen < 0x80;
}

bool isValidUtf8(std::string_view text) noexcept {
  if (isAscii(text)) return true;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    std::int32_t at = 0;
    // Four bytes hold the longest UTF-8 sequence. Decoding in such a small window keeps the 32-bit
    // index valid however long the text is.
    const auto rest = static_cast<std::int32_t>(std::min<std::size_t>(n - i, 4));
    UChar32 c;
    U8_NEXT(s + i, at, rest, c);
    if (c < 0) return false;
    i += static_cast<std::size_t>(at);
  }
  return true;
}

std::string repairUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::int32_t n = icuLength(bytes);
  std::string out;
  // U+FFFD takes three bytes and may replace a single one, so a repair can outgrow its input: a
  // lone 0xFF becomes EF BF BD. The spare room covers a few of these before the string has to
  // grow.
  out.reserve(bytes.size() + 8);
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, n, c);
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    // The unchecked append is sound because the step before yields either a decoded scalar or
    // U+FFFD, and the buffer has room for the longest encoding.
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, static_cast<std::size_t>(length));
  }
  return out;
}

std::string nfc(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  std::string storage;
  const std::string_view input = wellFormed(text, storage);
  const icu::Normalizer2& n = nfcNormalizer();
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(input.data(), icuLength(input));
  // Text already in NFC is copied as it is. A failed check is not an error yet: it falls through
  // to the full normalization, with the status reset because ICU functions do nothing when handed
  // a failure.
  if (n.isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(input);
  status = U_ZERO_ERROR;
  std::string out;
  out.reserve(input.size());
  icu::StringByteSink<std::string> sink(&out);
  n.normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) icuFailure("NFC", status);
  return out;
}

namespace {

// Both case mappings take A-Z to a-z on ASCII text, without ICU; other text
// goes through `map` (an icu::CaseMap call writing to a sink).
template <class Map>
std::string caseMapped(std::string_view text, const char* what, Map map) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::string storage;
  const std::string_view input = wellFormed(text, storage);
  UErrorCode status = U_ZERO_ERROR;
  std::string out;
  out.reserve(input.size());
  icu::StringByteSink<std::string> sink(&out);
  map(icu::StringPiece(input.data(), icuLength(input)), sink, status);
  if (U_FAILURE(status)) icuFailure(what, status);
  return out;
}

}  // namespace

// Full folding can change the length: "ß" becomes "ss", so offsets into the input do not carry
// over to the result.
std::string caseFold(std::string_view text) {
  return caseMapped(text, "case folding", [](icu::StringPiece piece, icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, piece, sink, nullptr, status);
  });
}

// Unlike folding, this depends on context: a capital sigma ending a word becomes "ς", where
// caseFold gives "σ".
std::string lowercased(std::string_view text) {
  return caseMapped(text, "lower case", [](icu::StringPiece piece, icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  });
}

bool equivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // ASCII is already in NFC, so differing bytes settle the matter without normalizing.
  if (isAscii(a) && isAscii(b)) return false;
  // Repaired, different ill-formed bytes would read as the same U+FFFD.
  if (!isValidUtf8(a) || !isValidUtf8(b)) return false;
  // For example, "é" as C3 A9 and as 65 CC 81 both normalize to C3 A9 and compare equal.
  return nfc(a) == nfc(b);
}

std::optional<std::string_view> afterEquivalentPrefix(std::string_view text, std::string_view prefix) {
  if (prefix.empty()) return text;
  if (isAscii(text) && isAscii(prefix)) {
    if (!text.starts_with(prefix)) return std::nullopt;
    // CR LF is one character: a prefix ending in CR does not end inside it.
    if (prefix.back() == '\r' && text.size() > prefix.size() && text[prefix.size()] == '\n') return std::nullopt;
    return text.substr(prefix.size());
  }
  const std::vector<std::size_t> p = boundaries(prefix);
  const std::vector<std::size_t> t = boundaries(text);
  if (t.size() < p.size()) return std::nullopt;
  // Entries k and k + 1 enclose character k. With the text 65 CC 81 61 and the prefix C3 A9, t is
  // 0, 3, 4 and p is 0, 2: the one pair compares equal and the rest starts at t[1] = 3, the "a". A
  // prefix "e" fails on the same text, since its first character is the whole "é".
  for (std::size_t k = 0; k + 1 < p.size(); ++k) {
    if (!equivalent(text.substr(t[k], t[k + 1] - t[k]), prefix.substr(p[k], p[k + 1] - p[k]))) return std::nullopt;
  }
  return text.substr(t[p.size() - 1]);
}

std::string_view lastGrapheme(std::string_view text) {
  if (text.empty()) return text;
  if (isAscii(text)) return text.ends_with("\r\n") ? text.substr(text.size() - 2) : text.substr(text.size() - 1);
  Breaks breaks(text);
  // From the end of the text, one step back lands on the start of the last character.
  breaks->last();
  const std::int32_t start = breaks->previous();
  return text.substr(start == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(start));
}

std::string_view droppingLastGrapheme(std::string_view text) {
  return text.substr(0, text.size() - lastGrapheme(text).size());
}

std::string_view prefixWithinBytes(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  if (isAscii(text)) {
    std::size_t cut = maxBytes;
    // The size check above guarantees that text[cut] exists. With "a\r\nb" and a limit of 2 the
    // cut would split CR LF, so it moves back to 1 and leaves "a".
    if (cut > 0 && text[cut - 1] == '\r' && text[cut] == '\n') --cut;
    return text.substr(0, cut);
  }
  std::size_t cut = 0;
  Breaks breaks(text);
  for (std::int32_t b = breaks->first(); b != icu::BreakIterator::DONE; b = breaks->next()) {
    // Boundaries ascend, so the first one past the limit ends the search. "éé" in C3 A9 form has
    // 0, 2, 4, and a limit of 3 cuts at 2; if even the first character is too long, the result is
    // empty.
    if (static_cast<std::size_t>(b) > maxBytes) break;
    cut = static_cast<std::size_t>(b);
  }
  return text.substr(0, cut);
}

bool isWhitespaceOrNewline(char32_t scalar) noexcept {
  if (scalar == 0x20 || (scalar >= 0x09 && scalar <= 0x0D)) return true;
  if (scalar < 0x80) return false;
  // These three are not in category Zs, so the lookup below would miss them.
  if (scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029) return true;
  return u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

std::optional<char32_t> firstScalar(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4));
  std::int32_t i = 0;
  UChar32 c;
  U8_NEXT_OR_FFFD(s, i, n, c);
  return static_cast<char32_t>(c);
}

std::optional<char32_t> lastScalar(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  const std::size_t tail = std::min<std::size_t>(text.size(), 4);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + text.size() - tail);
  // Decoding runs backwards from the end of the tail. For "aé" ending in C3 A9 the tail is 3
  // bytes, and the step back from 3 reads U+00E9.
  auto i = static_cast<std::int32_t>(tail);
  UChar32 c;
  U8_PREV_OR_FFFD(s, 0, i, c);
  return static_cast<char32_t>(c);
}

bool containsScalar(std::string_view text, bool (*test)(char32_t) noexcept) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    UChar32 c = s[i];
    if (c < 0x80) {
      ++i;
    } else {
      std::int32_t at = 0;
      const auto rest = static_cast<std::int32_t>(std::min<std::size_t>(n - i, 4));
      U8_NEXT_OR_FFFD(s + i, at, rest, c);
      i += static_cast<std::size_t>(at);
    }
    // Stops at the first scalar that passes; an empty text never calls `test` and gives false.
    if (test(static_cast<char32_t>(c))) return true;
  }
  return false;
}

}  // namespace VabeKit::DriveText
