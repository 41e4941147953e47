/*
 * Reads the machine report and maps a model to a symbol by looking for a family name inside the
 * normalised model text.
 */
#include "VabeKit/daemon/MachineSymbol.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "VabeKit/JSONShape.h"

namespace VabeKit {

HostMachine HostMachine::fromJSON(const nlohmann::json& value) {
  return HostMachine{nonEmptyText(value, "model"), nonEmptyText(value, "form")};
}

std::string MachineSymbol::nameForModel(const std::optional<std::string>& model) {
  if (!model || model->empty()) return "desktopcomputer";
  // "Mac mini" and "Macmini9,1" alike: lower case, blanks gone.
  std::string m;
  for (char c : *model) {
    if (c == ' ') continue;
    m.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  static constexpr std::pair<std::string_view, std::string_view> families[] = {
      {"book", "laptopcomputer"}, {"imac", "desktopcomputer"}, {"macmini", "macmini"},
      {"macstudio", "macstudio"}, {"macpro", "macpro.gen3"},
  };
  // The first family found wins, so the order matters: "iMacPro1,1" becomes "imacpro1,1", which
  // holds both "imac" and "macpro" and must meet "imac" first. "MacBookPro18,3" is caught by
  // "book".
  for (const auto& [part, symbol] : families) {
    if (m.find(part) != std::string::npos) return std::string(symbol);
  }
  return "desktopcomputer";
}

}  // namespace VabeKit
