// The three reports inside the daemon's status answer, read on their own from
// any JSON: reading never fails, and what the app shows from them can always be
// made. And the approval card a notification carries: what reads from a
// notification's user info reads back the same after it is written again.
#include <cstddef>
#include <cstdint>

#include "VabeKit/JSONShape.h"
#include "VabeKit/daemon/Approvals.h"
#include "VabeKit/daemon/BrowserExtensionRow.h"
#include "VabeKit/daemon/BrowserExtensionStatus.h"
#include "VabeKit/daemon/KeepAwake.h"
#include "VabeKit/daemon/MachineSymbol.h"
#include "fuzz/FuzzInput.h"
#include "platform/foundation/Date.h"

using namespace VabeKit;

namespace {

void reports(std::string_view text, std::uint8_t choice) {
  const auto value = parseJSONIfValid(text);
  if (!value) return;
  std::optional<BrowserExtensionStatus> bridge;
  std::optional<KeepAwakeStatus> keepAwake;
  std::optional<HostMachine> machine;
  try {
    bridge = BrowserExtensionStatus::fromJSON(*value);
    keepAwake = KeepAwakeStatus::fromJSON(*value);
    machine = HostMachine::fromJSON(*value);
  } catch (...) {
  }
  fuzzing::require(bridge && keepAwake && machine, "the status answer's reports never fail");

  if (const auto state = bridge->state()) (void)state->word();
  (void)bridge->hasTrouble();
  (void)drivingHint(bridge->sessions, *bridge);
  for (const auto& connection : bridge->connected) {
    (void)connection.extensionLine();
    (void)connection.browser.label();
    (void)connection.connectedSince();
  }
  for (const auto& session : bridge->sessions) (void)bridge->browserOf(session);
  (void)keepAwake->line(choice & 1, platform::Date{std::chrono::duration<double>(1.7e9)});
  (void)MachineSymbol::nameForModel(machine->model);
}

void notificationCard(const std::string& text) {
  const auto card = ApprovalNotification::cardFromUserInfo(
      nlohmann::json{{std::string(ApprovalNotification::cardKey), text}});
  if (!card) return;
  (void)ApprovalNotification::textFor(*card);
  (void)ApprovalNotification::categoryFor(*card);
  (void)card->isExpiredAt(platform::Date{});
  fuzzing::require(
      ApprovalNotification::cardFromUserInfo(nlohmann::json(ApprovalNotification::userInfoFor(*card))) == card,
      "a card read from a notification reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::uint8_t choice = input.byte();
  const std::string rest = input.rest();
  if (choice & 2) notificationCard(rest);
  else reports(rest, choice);
  return 0;
}
