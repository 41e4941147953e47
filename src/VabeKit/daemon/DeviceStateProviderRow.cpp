// The texts of a tool provider's row, and the lookup of a provider by kind.
#include <string>

#include "VabeKit/daemon/DeviceState.h"

namespace VabeKit {

namespace {

// When one of these is ready, detailText leaves its detail out and trailingText shows it in place
// of a tool count.
bool isQuietWhenReady(const std::string& id) { return id == "ssh" || id == "viewer"; }

std::string toolCount(std::int64_t tools) { return tools == 1 ? "1 tool" : std::to_string(tools) + " tools"; }

// "Vabe Viewer 1.2 ready" reads as "Vabe 1.2 ready" at the row's end.
std::string withoutViewerWord(std::string text) {
  static const std::string word = " Viewer ";
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    text.replace(at, word.size(), " ");
  return text;
}

}  // namespace

// Compares whole ids, unlike ProviderKind::of: mcp finds a provider with the id "mcp" but not
// "mcp:files". The result is a copy of the first match.
std::optional<DaemonStatus::Provider> DaemonStatus::provider(ProviderKind kind) const {
  for (const Provider& candidate : providers) {
    if (candidate.id == kind.rawValue()) return candidate;
  }
  return std::nullopt;
}

std::string DaemonStatus::Provider::stateText() const {
  if (state == "ready") {
    // An empty limit compares unequal to osBlocked, so it is dereferenced only when it holds a
    // value.
    if (limit == ProviderLimit::osBlocked) return std::string(limit->stateWord());
    return toolCount(tools);
  }
  if (state == "starting") return "starting\u2026";
  if (state == "disabled") return "off";
  return state;
}

std::optional<std::string> DaemonStatus::Provider::detailText() const {
  if (state == "disabled") return std::nullopt;
  if (state == "ready" && isQuietWhenReady(id)) return std::nullopt;
  if (!detail || detail->empty()) return std::nullopt;
  return detail;
}

// The short form for the row's end: 3 tools read "3" here and "3 tools" in stateText. States other
// than ready and starting give an empty text.
std::string DaemonStatus::Provider::trailingText() const {
  if (state == "ready") {
    if (limit == ProviderLimit::osBlocked) return std::string(limit->stateWord());
    if (isQuietWhenReady(id)) return withoutViewerWord(detail.value_or(""));
    return std::to_string(tools);
  }
  if (state == "starting") return "starting\u2026";
  return {};
}

// Does not look at the detail itself: an osBlocked limit warns in any state, even where detailText
// gives none.
bool DaemonStatus::Provider::detailIsWarning() const {
  return state == "unavailable" || limit == ProviderLimit::osBlocked;
}

}  // namespace VabeKit
