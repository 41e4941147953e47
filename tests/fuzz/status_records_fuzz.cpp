// The daemon's status answer, read whole into a status record and then turned
// into everything the app shows from it: the machine's state, each provider's
// row, the browser row and the machine's symbol. Reading fails only as
// ControlError; what is read is always shown without failing.
#include <cstddef>
#include <cstdint>

#include "VabeKit/daemon/BrowserExtension.h"
#include "VabeKit/daemon/BrowserExtensionRow.h"
#include "VabeKit/daemon/ControlProtocol.h"
#include "VabeKit/daemon/ControlProtocolStatus.h"
#include "VabeKit/daemon/DeviceState.h"
#include "VabeKit/daemon/MachineSymbol.h"
#include "fuzz/FuzzInput.h"

using namespace VabeKit;

namespace {

void show(const DaemonStatus& status, std::uint8_t choice) {
  static const char* workerStates[] = {"revoked", "paused", "running", ""};
  const std::optional<std::string> worker =
      choice & 4 ? std::nullopt : std::optional<std::string>(workerStates[choice & 3]);
  const DeviceState state = DeviceState::of(status, worker);
  (void)state.title();
  (void)state.detail();
  (void)state.symbol();
  (void)state.canPause();
  (void)state.description();

  for (const auto& provider : status.providers) {
    (void)provider.stateText();
    (void)provider.detailText();
    (void)provider.trailingText();
    (void)provider.detailIsWarning();
    if (provider.fix) {
      (void)provider.fix->actionTitle();
      (void)provider.fix->description();
    }
  }
  for (const auto kind : ProviderKind::allCases()) (void)status.provider(kind);

  const auto browser = status.provider(ProviderKind(ProviderKind::browser));
  const auto row = BrowserRow::of(browser, status.browserExtension, VabeExtension::listing(std::nullopt),
                                  choice & 8 ? std::optional<std::string>("com.google.Chrome") : std::nullopt);
  if (row.action) {
    (void)row.action->title();
    (void)row.action->description();
  }
  (void)MachineSymbol::nameForModel(status.machine ? status.machine->model : std::nullopt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::uint8_t choice = input.byte();
  const std::string line = input.rest();
  std::optional<DaemonStatus> status;
  try {
    status = decodeControlAnswer<DaemonStatus>(line);
  } catch (const ControlError& error) {
    (void)error.description();
  }
  if (status) show(*status, choice);
  return 0;
}
