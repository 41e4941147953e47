// The daemon's status answer and what the app derives from it. A status line
// gives the record or fails with ControlError, never anything else, and every
// text derived from a record that was read can be made. The three reports inside
// the record never fail, whatever JSON they are given. A card carried in a
// notification reads back as the card that was written.
#include <cstddef>
#include <cstdint>

#include "VabeKit/JSONShape.h"
#include "VabeKit/daemon/Approvals.h"
#include "VabeKit/daemon/BrowserExtension.h"
#include "VabeKit/daemon/BrowserExtensionRow.h"
#include "VabeKit/daemon/BrowserExtensionStatus.h"
#include "VabeKit/daemon/ControlProtocol.h"
#include "VabeKit/daemon/ControlProtocolStatus.h"
#include "VabeKit/daemon/DeviceState.h"
#include "VabeKit/daemon/KeepAwake.h"
#include "VabeKit/daemon/MachineSymbol.h"
#include "fuzz/FuzzInput.h"
#include "platform/Date.h"

using namespace VabeKit;

namespace {

void derive(const DaemonStatus& status) {
  const DeviceState state = DeviceState::of(status, std::nullopt);
  (void)state.title();
  (void)state.detail();
  for (const auto& provider : status.providers) {
    (void)provider.stateText();
    (void)provider.detailText();
    (void)provider.trailingText();
    (void)ProviderKind::of(provider.id);
  }
  const auto browser = status.provider(ProviderKind::browser);
  (void)BrowserRow::of(browser, status.browserExtension, VabeExtension::listing(std::nullopt), std::nullopt);
  if (status.browserExtension) {
    if (const auto bridge = status.browserExtension->state()) (void)bridge->word();
    (void)drivingHint(status.browserExtension->sessions, *status.browserExtension);
  }
  if (status.keepAwake) (void)status.keepAwake->line(status.paused.value_or(false), platform::Date{});
  if (status.machine) (void)MachineSymbol::nameForModel(status.machine->model);
}

void statusLine(std::string_view line) {
  DaemonStatus status;
  try {
    status = decodeControlAnswer<DaemonStatus>(line);
  } catch (const ControlError& error) {
    (void)error.description();
    return;
  }
  derive(status);
}

void reports(std::string_view text) {
  const auto value = parseJSONIfValid(text);
  if (!value) return;
  bool read = false;
  try {
    (void)BrowserExtensionStatus::fromJSON(*value);
    (void)KeepAwakeStatus::fromJSON(*value);
    (void)HostMachine::fromJSON(*value);
    read = true;
  } catch (...) {
  }
  fuzzing::require(read, "the status record's reports never fail");
}

void notificationCard(const std::string& text) {
  const auto card = ApprovalNotification::cardFromUserInfo(nlohmann::json{{std::string(ApprovalNotification::cardKey), text}});
  if (!card) return;
  (void)ApprovalNotification::textFor(*card);
  (void)card->isExpiredAt(platform::Date{});
  fuzzing::require(ApprovalNotification::cardFromUserInfo(nlohmann::json(ApprovalNotification::userInfoFor(*card))) == card,
                   "a card read from a notification reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::uint8_t kind = input.byte();
  const std::string rest = input.rest();
  switch (kind % 3) {
    case 0: statusLine(rest); break;
    case 1: reports(rest); break;
    case 2: notificationCard(rest); break;
  }
  return 0;
}
