#pragma once
// Percent-encoding with the character sets the service's URLs and forms use. Each
// byte of a character outside the set becomes "%" and two upper-case hex digits.
#include <string>
#include <string_view>

namespace VabeKit {

// For a URL path: letters and digits of ASCII, and - . _ ~ ! $ & ' ( ) * + , ; = : @ /
// stay. "/" stays, so a text holding one spans several segments.
std::string percentEncodedForURLPath(std::string_view text);

// For a form value: the characters of the Unicode letter, mark and number categories
// (non-ASCII ones included, as raw UTF-8), and - . _ ~ stay. Bytes that are not
// UTF-8 are encoded one by one.
std::string percentEncodedForForm(std::string_view text);

// For a value in a URL's query: the characters a query may hold (RFC 3986) stay,
// except "&", "=", "+" and "#", which would change how the query reads.
std::string percentEncodedForQueryValue(std::string_view text);

}  // namespace VabeKit
