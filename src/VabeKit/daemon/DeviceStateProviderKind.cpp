/*
 * Keeps the raw value, title and beta flag of each provider kind in one constant table. It serves
 * lookups both ways: from text by scanning the rows, from a kind by using its value as the index.
 */
#include "VabeKit/daemon/DeviceStateProviderKind.h"

namespace VabeKit {

namespace {

struct KindRow {
  ProviderKind::Value kind;
  std::string_view rawValue;
  std::string_view title;
  bool isBeta;
};

// Rows must stand in the order of the Value enum, because rowOf indexes by it: viewer is 4 and
// reads the fifth row.
constexpr std::array<KindRow, 6> kindRows{{
    {ProviderKind::shell, "shell", "Shell & files", false},
    {ProviderKind::browser, "browser", "Browser", false},
    {ProviderKind::screen, "screen", "Screen", false},
    {ProviderKind::ssh, "ssh", "SSH", false},
    {ProviderKind::viewer, "viewer", "Vabe Viewer", true},
    {ProviderKind::mcp, "mcp", "Local MCP servers", false},
}};

const KindRow& rowOf(ProviderKind::Value kind) noexcept { return kindRows[static_cast<std::size_t>(kind)]; }

}  // namespace

std::optional<ProviderKind> ProviderKind::make(std::string_view rawValue) noexcept {
  for (const KindRow& row : kindRows) {
    if (row.rawValue == rawValue) return ProviderKind(row.kind);
  }
  return std::nullopt;
}

// The colon is part of the prefix, so "mcp:files" is mcp while "mcpfiles" goes on to make and
// finds nothing; plain "mcp" matches its row there.
std::optional<ProviderKind> ProviderKind::of(std::string_view providerId) noexcept {
  if (providerId.starts_with("mcp:")) return ProviderKind(mcp);
  return make(providerId);
}

const std::array<ProviderKind, 6>& ProviderKind::allCases() noexcept {
  static const std::array<ProviderKind, 6> all{shell, browser, screen, ssh, viewer, mcp};
  return all;
}

std::string_view ProviderKind::rawValue() const noexcept { return rowOf(value_).rawValue; }
std::string_view ProviderKind::title() const noexcept { return rowOf(value_).title; }
bool ProviderKind::isBeta() const noexcept { return rowOf(value_).isBeta; }

}  // namespace VabeKit
