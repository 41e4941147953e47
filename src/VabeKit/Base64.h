#pragma once
// Base64 (RFC 4648): encoding without line breaks, strict decoding, and the URL-safe
// form without padding that sign-in codes use.
#include <optional>
#include <string>
#include <string_view>

#include "VabeKit/Data.h"

namespace VabeKit {

// Standard alphabet, "=" padding, no line breaks.
std::string base64Encoded(std::string_view bytes);
inline std::string base64Encoded(const Data& bytes) {
  return base64Encoded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The bytes of standard base64 text; none unless the text is a whole number of
// four-character groups of the standard alphabet, with "=" only as the padding at
// its end. White space, line breaks and URL-safe characters are refused.
std::optional<Data> base64Decoded(std::string_view text);

// The URL-safe form: "-" for "+", "_" for "/", no "=" padding.
std::string base64url(std::string_view bytes);
inline std::string base64url(const Data& bytes) {
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace VabeKit
