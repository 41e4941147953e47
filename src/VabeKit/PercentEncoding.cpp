/*
 * Escapes text for three places, which differ in the characters they leave raw. The path and query
 * encoders pass a test to one shared loop that judges single bytes; the form encoder decodes UTF-8
 * itself, because its test needs whole characters. All three write escapes through the same
 * helper.
 */
#include "VabeKit/PercentEncoding.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace VabeKit {
namespace {

bool isAsciiAlphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// `byte` is unsigned so that the shift yields an index from 0 to 15: 0xE9 gives "%E9".
void appendEscaped(std::string& out, unsigned char byte) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[byte >> 4];
  out += hex[byte & 0x0F];
}

template <class Keep>
std::string encodedBytes(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (keep(byte)) out += c;
    else appendEscaped(out, byte);
  }
  return out;
}

}  // namespace

std::string percentEncodedForURLPath(std::string_view text) {
  return encodedBytes(text, [](unsigned char c) {
    // "%" is not kept, so text already encoded is encoded again: "%20" becomes "%2520".
    return isAsciiAlphanumeric(c) || std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string percentEncodedForQueryValue(std::string_view text) {
  // RFC 3986 query: unreserved, sub-delims, ":", "@", "/" and "?".
  return encodedBytes(text, [](unsigned char c) {
    return isAsciiAlphanumeric(c) || std::string_view("-._~!$'()*,;:@/?").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string percentEncodedForForm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 scalar;
    U8_NEXT(bytes, i, length, scalar);
    // U8_NEXT gives a negative scalar for ill-formed bytes, so the sign is tested before the
    // category lookup; the loop below then escapes each byte it stepped over.
    const bool keep = scalar >= 0 && (scalar == '-' || scalar == '.' || scalar == '_' || scalar == '~' ||
                                      (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0);
    if (keep) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      for (std::int32_t b = start; b < i; ++b) appendEscaped(out, bytes[b]);
    }
  }
  return out;
}

}  // namespace VabeKit
