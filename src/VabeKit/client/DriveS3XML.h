#pragma once
// The object store answers in XML and some of its headers have a syntax of
// their own: a minimal element tree, the cleaning of entity tags, HTTP dates.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VabeKit/Data.h"
#include "platform/foundation/Date.h"

namespace VabeKit {

// One element: its name as written (prefix included, namespaces unresolved),
// the character data directly inside it joined in document order, and its
// child elements. Attributes, comments, processing instructions and CDATA
// sections are dropped.
struct XMLNode {
  std::string name;
  std::string text;
  std::vector<XMLNode> children;

  bool operator==(const XMLNode&) const = default;

  // First direct child with exactly this name, or nullptr.
  const XMLNode* child(std::string_view childName) const;
  // Every direct child with exactly this name, in document order.
  std::vector<const XMLNode*> all(std::string_view childName) const;

  // The root element, or nothing for a body that is empty, not well-formed,
  // declares a document type, or exceeds the limits below.
  static std::optional<XMLNode> parse(const Data& bytes);
  static std::optional<XMLNode> parse(std::string_view bytes);

  // Far above the largest answer (a 1000-key listing page is well under 1 MiB),
  // low enough that a hostile answer cannot exhaust memory or the stack.
  static constexpr std::size_t maxBytes = 16 * 1024 * 1024;
  static constexpr std::size_t maxDepth = 64;
  static constexpr std::size_t maxElements = 250'000;
};

// The bare tag of an entity tag as the store writes it: surrounding blanks
// and tabs trimmed, a weak "W/" prefix dropped, one pair of quotes removed.
std::string unquoteEtag(std::string_view text);

namespace S3Time {
// An HTTP date such as "Sun, 06 Nov 1994 08:49:37 GMT"; nothing for other text.
std::optional<platform::Date> parseHTTP(std::string_view text);
}  // namespace S3Time

}  // namespace VabeKit
