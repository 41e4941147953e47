#include "VabeKit/daemon/DeviceState.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace VabeKit {
namespace {

TEST(ProviderKind, RawValuesTitlesAndOrder) {
  struct Row {
    ProviderKind kind;
    const char* rawValue;
    const char* title;
    bool isBeta;
  };
  const Row rows[] = {
      {ProviderKind::shell, "shell", "Shell & files", false}, {ProviderKind::browser, "browser", "Browser", false},
      {ProviderKind::screen, "screen", "Screen", false},      {ProviderKind::ssh, "ssh", "SSH", false},
      {ProviderKind::viewer, "viewer", "Vabe Viewer", true},  {ProviderKind::mcp, "mcp", "Local MCP servers", false},
  };
  ASSERT_EQ(ProviderKind::allCases().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(ProviderKind::allCases()[i], row.kind);
    EXPECT_EQ(row.kind.rawValue(), row.rawValue);
    EXPECT_EQ(row.kind.title(), row.title);
    EXPECT_EQ(row.kind.isBeta(), row.isBeta);
    EXPECT_EQ(ProviderKind::make(row.rawValue), row.kind);
  }
  EXPECT_EQ(ProviderKind::make("Shell"), std::nullopt);
  EXPECT_EQ(ProviderKind::make("mcp:files"), std::nullopt);

  std::unordered_set<ProviderKind> kinds(ProviderKind::allCases().begin(), ProviderKind::allCases().end());
  EXPECT_EQ(kinds.size(), 6u);
}

TEST(ProviderKind, OfProviderId) {
  EXPECT_EQ(ProviderKind::of("mcp"), ProviderKind::mcp);
  EXPECT_EQ(ProviderKind::of("mcp:"), ProviderKind::mcp);
  EXPECT_EQ(ProviderKind::of("mcp:files"), ProviderKind::mcp);
  EXPECT_EQ(ProviderKind::of("ssh"), ProviderKind::ssh);
  EXPECT_EQ(ProviderKind::of("Shell"), std::nullopt);
  EXPECT_EQ(ProviderKind::of("mcpx"), std::nullopt);
  EXPECT_EQ(ProviderKind::of(""), std::nullopt);
}

}  // namespace
}  // namespace VabeKit
