// What the local daemon sends over its control socket: answer lines read into
// each kind of result, and event lines. An answer line gives the result or
// fails with ControlError, never anything else; an event line gives an event
// or nothing.
#include <cstddef>
#include <cstdint>

#include "VabeKit/daemon/Approvals.h"
#include "VabeKit/daemon/ControlClient.h"
#include "VabeKit/daemon/ControlProtocol.h"
#include "VabeKit/daemon/ControlProtocolEvents.h"
#include "VabeKit/daemon/ControlProtocolResults.h"
#include "VabeKit/daemon/KeepAwake.h"
#include "fuzz/FuzzInput.h"

using namespace VabeKit;

namespace {

template <class Result>
void answer(std::string_view line) {
  try {
    (void)decodeControlAnswer<Result>(line);
  } catch (const ControlError& error) {
    (void)error.description();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::uint8_t kind = input.byte();
  const std::string line = input.rest();
  switch (kind % 9) {
    case 0: answer<ControlAnyResult>(line); break;
    case 1: answer<ControlClient::Subscribed>(line); break;
    case 2: answer<PermissionsAnswer>(line); break;
    case 3: answer<BrowserResumeAnswer>(line); break;
    case 4: answer<BrowserShowAnswer>(line); break;
    case 5: answer<CallsResult>(line); break;
    case 6: answer<KeepAwakeStatus>(line); break;
    case 7: answer<ApprovalCard>(line); break;
    case 8: (void)ControlEvent::decode(line); break;
  }
  return 0;
}
