#include "VabeKit/TerminalText.h"

#include "VabeKit/ControlCharacters.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace VabeKit {

namespace {

constexpr char lowerHex[] = "0123456789abcdef";
constexpr char upperHex[] = "0123456789ABCDEF";

void appendByteEscape(std::string& out, std::uint8_t byte) {
  out += "\\x";
  out += lowerHex[byte >> 4];
  out += lowerHex[byte & 0xF];
}

// "\u200B" in the Basic Multilingual Plane, "\U000E0001" beyond it: always a fixed number
// of digits, so that the escape cannot run into hex digits that follow it.
void appendScalarEscape(std::string& out, UChar32 scalar) {
  const bool basic = scalar <= 0xFFFF;
  out += basic ? "\\u" : "\\U";
  for (int shift = basic ? 12 : 28; shift >= 0; shift -= 4) out += upperHex[(scalar >> shift) & 0xF];
}

// Beyond ASCII: whatever the Drive's name rule calls a control or invisible character (the
// C1 controls, the separators, the bidi controls, the zero-width characters, the BOM), and
// the other format characters (general category Cf), which shape text rather than show:
// the soft hyphen, U+061C, the tags from U+E0001 that can carry a hidden text.
bool steersTheTerminal(UChar32 scalar) {
  return isControlOrInvisible(static_cast<char32_t>(scalar)) || u_charType(scalar) == U_FORMAT_CHAR;
}

std::string escaped(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t byte = bytes[i];
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    if (byte < 0x80) {
      ++i;
      if (keepLines && (byte == '\n' || byte == '\t')) out += static_cast<char>(byte);
      else if (byte == '\n') out += "\\n";
      else if (byte == '\r') out += "\\r";
      else if (byte == '\t') out += "\\t";
      else appendByteEscape(out, byte);
      continue;
    }
    const std::size_t start = i;
    UChar32 scalar;
    U8_NEXT(bytes, i, length, scalar);
    if (scalar < 0) {
      for (std::size_t k = start; k < i; ++k) appendByteEscape(out, bytes[k]);
    } else if (steersTheTerminal(scalar)) {
      appendScalarEscape(out, scalar);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// How many bytes at the end of `text` begin a UTF-8 character that has not come whole yet.
std::size_t unfinishedCharacterAtEnd(std::string_view text) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, text.size()); ++back) {
    const auto byte = static_cast<std::uint8_t>(text[text.size() - back]);
    if (U8_IS_TRAIL(byte)) continue;
    return U8_IS_LEAD(byte) && U8_COUNT_TRAIL_BYTES(byte) + 1u > back ? back : 0;
  }
  return 0;
}

bool isPlainWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

std::string visibleText(std::string_view text) { return escaped(text, false); }

std::string visibleLines(std::string_view text) { return escaped(text, true); }

std::string quotedText(std::string_view text) { return "\"" + escaped(text, false) + "\""; }

std::string shellQuoted(std::string_view word) {
  if (word.empty()) return "''";
  if (std::all_of(word.begin(), word.end(), isPlainWordCharacter)) return std::string(word);
  std::string out;
  if (visibleText(word) == word) {
    out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  out = "$'";
  for (char c : word) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      appendByteEscape(out, byte);
    }
  }
  return out + "'";
}

VisibleTextStream::VisibleTextStream(std::ostream& target) : std::ostream(nullptr), buffer_(target) { rdbuf(&buffer_); }

VisibleTextStream::~VisibleTextStream() { buffer_.passOn(true); }

void VisibleTextStream::Buffer::passOn(bool everything) {
  std::lock_guard<std::mutex> guard(mutex_);
  passOnLocked(everything);
}

void VisibleTextStream::Buffer::passOnLocked(bool everything) {
  const std::size_t held = everything ? 0 : unfinishedCharacterAtEnd(pending_);
  if (pending_.size() > held) {
    target_ << visibleLines(std::string_view(pending_).substr(0, pending_.size() - held));
    pending_.erase(0, pending_.size() - held);
  }
  if (everything) target_.flush();
}

VisibleTextStream::Buffer::int_type VisibleTextStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  xsputn(&byte, 1);
  return c;
}

std::streamsize VisibleTextStream::Buffer::xsputn(const char* bytes, std::streamsize count) {
  std::lock_guard<std::mutex> guard(mutex_);
  pending_.append(bytes, static_cast<std::size_t>(count));
  passOnLocked(false);
  return count;
}

int VisibleTextStream::Buffer::sync() {
  std::lock_guard<std::mutex> guard(mutex_);
  passOnLocked(false);
  target_.flush();
  return target_ ? 0 : -1;
}

}  // namespace VabeKit
