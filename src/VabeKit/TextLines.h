#pragma once
// Reading outside text line by line, as the service's event streams and settings need.
// Text is UTF-8; repair ill-formed text first (DriveText::repairUtf8).
#include <string_view>
#include <vector>

namespace VabeKit {

// The lines of `text`, cut at every line break: LF, CR, CR LF (one break), VT, FF,
// U+0085, U+2028 and U+2029. Empty lines are kept; a text that ends in a break has no
// empty line after it. Views into `text`.
std::vector<std::string_view> lines(std::string_view text);

// `text` without spaces (Unicode general category Zs) and tabs at either end; line
// breaks stay.
std::string_view trimmingSpacesAndTabs(std::string_view text);

// `text` without spaces, tabs and line breaks at either end.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

}  // namespace VabeKit
