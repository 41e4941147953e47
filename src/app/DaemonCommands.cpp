// vabe-app's daemon commands: what the app asks the local daemon over its
// control socket, and the events it follows.
#include "app/DaemonCommands.h"

#include <mutex>
#include <stop_token>

#include "VabeKit/TerminalText.h"
#include "VabeKit/daemon/ControlClient.h"
#include "VabeKit/daemon/ControlProtocolStatus.h"
#include "VabeKit/service/Paths.h"
#include "app/DaemonStatusView.h"
#include "platform/tasks/Task.h"

namespace app {

namespace {

using namespace VabeKit;

// Each send and receive; the daemon answers at once when it runs at all.
constexpr double answerLimit = 10;

ControlClient controlClientFor(const AppContext& context) {
  return ControlClient(VabePaths::forThisProcess(context.configFolder).socket().string());
}

void expectNoArguments(const std::vector<std::string>& arguments) {
  if (!arguments.empty()) throw AppUsageError("unexpected argument \"" + arguments[0] + "\"");
}

int status(AppContext& context, const std::vector<std::string>& arguments) {
  expectNoArguments(arguments);
  DaemonStatus answer;
  try {
    answer = controlClientFor(context).request<DaemonStatus>(ControlRequest::status, answerLimit, context.stop);
  } catch (const ControlError& error) {
    if (error.kind() != ControlError::Kind::notRunning) throw;
    context.out << daemonStoppedView();  // what the app shows without a daemon
    return 1;
  }
  printDaemonStatus(context.out, answer);
  return 0;
}

// One event a line; an approval card also says how to answer it. The daemon wrote every
// field: a line break in one must not start a line of its own.
void printEvent(std::ostream& out, const ControlEvent& event) {
  out << visibleText(event.description()) << "\n";
  if (const ApprovalCard* card = event.card()) {
    const std::string id = shellQuoted(card->approvalId);
    out << "  answer with: ";
    if (card->mayApprove()) out << "vabe-app approve " << id << "  or  ";
    out << "vabe-app deny " << id << "\n";
  }
  out.flush();
}

int watch(AppContext& context, const std::vector<std::string>& arguments) {
  expectNoArguments(arguments);
  std::mutex output;  // events arrive on the subscription's thread
  std::shared_ptr<ControlSubscription> subscription;
  try {
    subscription = controlClientFor(context).subscribe(
        answerLimit,
        [&](const ControlEvent& event) {
          std::lock_guard<std::mutex> guard(output);
          printEvent(context.out, event);
        },
        {}, context.stop);
  } catch (const platform::CancellationError&) {
    return 0;  // Ctrl-C is how watching ends, also this early
  }
  {
    std::stop_callback onInterrupt(context.stop, [&] { subscription->close(); });
    subscription->waitUntilClosed();
  }
  if (!context.stop.stop_requested()) context.err << "vabe-app: vabed ended the event stream\n";
  return 0;
}

}  // namespace

void printDaemonStatus(std::ostream& out, const DaemonStatus& status) { out << daemonStatusView(status, platform::now()); }

AppCommands daemonCommands() {
  return {
      {{"daemon", "status"}, "", "show what the local daemon vabed reports about itself", status},
      {{"daemon", "watch"}, "", "print vabed's events as they come, until Ctrl-C", watch},
  };
}

}  // namespace app
