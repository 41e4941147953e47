/*
 * Keeps a request's header fields as an ordered list, searched from the front with a comparison
 * that ignores ASCII case.
 */
#include "platform/net/URLRequest.h"

#include <algorithm>

namespace platform {
namespace {

// Independent of the locale; bytes outside A-Z, those of UTF-8 text included, pass unchanged.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool headerNamesEqual(std::string_view a, std::string_view b) noexcept {
  // Sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

void URLRequest::setValue(std::string value, std::string_view field) {
  for (auto& [name, existing] : headerFields_) {
    if (headerNamesEqual(name, field)) {
      name = std::string(field);
      existing = std::move(value);
      return;
    }
  }
  // Reached only when no name matched, so a name occurs once and a lookup can stop at its first
  // match.
  headerFields_.emplace_back(std::string(field), std::move(value));
}

void URLRequest::removeValue(std::string_view field) {
  std::erase_if(headerFields_, [&](const auto& entry) { return headerNamesEqual(entry.first, field); });
}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view field) const {
  for (const auto& [name, value] : headerFields_)
    if (headerNamesEqual(name, field)) return value;
  return std::nullopt;
}

}  // namespace platform
