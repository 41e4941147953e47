/*
 * Checks how a Mac's model text becomes a symbol name and how a host's model and form are read
 * from JSON. Both are lenient: an unknown or absent model gets the desktop symbol, and a value of
 * the wrong type reads as absent instead of failing.
 */
#include "VabeKit/daemon/MachineSymbol.h"

#include <gtest/gtest.h>

namespace VabeKit {
namespace {

using nlohmann::json;

TEST(MachineSymbol, NamesByModelFamily) {
  // "Mac mini" and "Macmini9,1" must land on one symbol. "iMac Pro" contains "Mac Pro" but must
  // not be taken for one.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "desktopcomputer"},   {"", "desktopcomputer"},        {"MacBookPro18,3", "laptopcomputer"},
      {"MacBook Air", "laptopcomputer"},   {"iMac21,1", "desktopcomputer"}, {"Mac mini", "macmini"},
      {"Macmini9,1", "macmini"},           {"Mac Studio", "macstudio"},     {"Mac Pro", "macpro.gen3"},
      {"MacPro7,1", "macpro.gen3"},        {"Mac13,1", "desktopcomputer"},  {"iMac Pro", "desktopcomputer"},
      {"Mac\tmini", "desktopcomputer"},  // only U+0020 blanks are removed
  };
  for (const auto& [model, symbol] : cases) EXPECT_EQ(MachineSymbol::nameForModel(model), symbol) << model.value_or("-");
}

TEST(HostMachine, ReadsEachKeyOnItsOwn) {
  EXPECT_EQ(HostMachine::fromJSON(json::parse(R"({"model":"Mac14,2","form":"laptop","x":1})")),
            (HostMachine{"Mac14,2", "laptop"}));
  EXPECT_EQ(HostMachine::fromJSON(json::parse(R"({"model":"","form":7})")), HostMachine{});
  // A null model leaves the form readable, so one bad key does not cost the other.
  EXPECT_EQ(HostMachine::fromJSON(json::parse(R"({"model":null,"form":"desktop"})")),
            (HostMachine{std::nullopt, "desktop"}));
  for (const json& notAnObject : {json("Mac mini"), json(1), json::array()})
    EXPECT_EQ(HostMachine::fromJSON(notAnObject), HostMachine{}) << notAnObject.dump();
}

}  // namespace
}  // namespace VabeKit
