#pragma once
// The six kinds of tool provider a daemon runs, by their raw values as the
// daemon's status and the configuration file name them.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace VabeKit {

class ProviderKind {
 public:
  enum Value { shell, browser, screen, ssh, viewer, mcp };

  constexpr ProviderKind(Value value) noexcept : value_(value) {}
  // The kind whose raw value is exactly `rawValue`; none for any other text.
  static std::optional<ProviderKind> make(std::string_view rawValue) noexcept;
  // The kind of a provider id: "mcp" and every "mcp:<server>" are `mcp`, others
  // the kind with that raw value; none when no raw value matches.
  static std::optional<ProviderKind> of(std::string_view providerId) noexcept;
  // Every kind, in the order the app lists them.
  static const std::array<ProviderKind, 6>& allCases() noexcept;

  constexpr operator Value() const noexcept { return value_; }
  std::string_view rawValue() const noexcept;
  std::string_view title() const noexcept;
  bool isBeta() const noexcept;

 private:
  Value value_;
};

}  // namespace VabeKit

template <>
struct std::hash<VabeKit::ProviderKind> {
  std::size_t operator()(VabeKit::ProviderKind kind) const noexcept {
    return std::hash<int>()(static_cast<int>(static_cast<VabeKit::ProviderKind::Value>(kind)));
  }
};
