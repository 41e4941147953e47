#pragma once
// The Mac the daemon runs on, as its status reports it, and the symbol the app
// shows for it.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace VabeKit {

// The "machine" report of the daemon's status.
struct HostMachine {
  std::optional<std::string> model;  // a model identifier ("MacBookPro18,3") or name ("Mac mini")
  std::optional<std::string> form;   // as the daemon words it; nothing here reads it

  // Each key on its own: a value that is missing, no text or empty is absent; a
  // value that is no object gives both absent. Never fails.
  static HostMachine fromJSON(const nlohmann::json& value);

  bool operator==(const HostMachine&) const = default;
};

namespace MachineSymbol {
// The system symbol for a model: "laptopcomputer", "desktopcomputer",
// "macmini", "macstudio" or "macpro.gen3"; "desktopcomputer" when the model is
// absent, empty or names none of the families.
std::string nameForModel(const std::optional<std::string>& model);
}  // namespace MachineSymbol

}  // namespace VabeKit
