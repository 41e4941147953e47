// vabe-app's daemon commands: what the app asks the local daemon over its
// control socket, and the events it follows.
#include "app/DaemonCommands.h"

#include <mutex>
#include <stop_token>

#include "VabeKit/TerminalText.h"
#include "VabeKit/daemon/ControlClient.h"
#include "VabeKit/daemon/ControlProtocolStatus.h"
#include "VabeKit/service/Paths.h"
#include "app/AppService.h"
#include "app/DaemonStatusView.h"
#include "platform/tasks/Task.h"

namespace app {

namespace {

using namespace VabeKit;

// Each send and receive; the daemon answers at once when it runs at all.
constexpr double answerLimit = 10;

ControlClient controlClientFor(const AppContext& context) {
  return ControlClient(configPaths(context).socket().string());
}

// Where the app looked for the daemon, and how the two are brought together.
std::string notRunningText(const std::string& socket) {
  return "vabed is not running: nothing listens on " + visibleText(socket) +
         ". vabed makes its socket in the configuration folder when it starts (the Mac app starts it); start it "
         "with this folder, or name the folder it uses with --config-dir or $QM_CONFIG_DIR.";
}

// A control failure, with the socket it happened on.
[[noreturn]] void rethrowNamingSocket(const ControlError& error, const std::string& socket) {
  if (error.kind() == ControlError::Kind::notRunning) throw std::runtime_error(notRunningText(socket));
  // The daemon's own words, or its answer: it was found.
  if (error.kind() == ControlError::Kind::refused || error.kind() == ControlError::Kind::malformed) throw error;
  throw std::runtime_error(error.description() + " (socket " + visibleText(socket) + ")");
}

int status(AppContext& context, const std::vector<std::string>& arguments) {
  expectNoArguments(arguments);
  DaemonStatus answer;
  const ControlClient client = controlClientFor(context);
  try {
    answer = client.request<DaemonStatus>(ControlRequest::status, answerLimit, context.stop);
  } catch (const ControlError& error) {
    if (error.kind() != ControlError::Kind::notRunning) rethrowNamingSocket(error, client.socketPath());
    context.out << daemonStoppedView();  // what the app shows without a daemon
    context.out.flush();
    context.err << "vabe-app: daemon status: " << notRunningText(client.socketPath()) << "\n";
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
  const ControlClient client = controlClientFor(context);
  try {
    subscription = client.subscribe(
        answerLimit,
        [&](const ControlEvent& event) {
          std::lock_guard<std::mutex> guard(output);
          printEvent(context.out, event);
        },
        {}, context.stop);
  } catch (const platform::CancellationError&) {
    return 0;  // Ctrl-C is how watching ends, also this early
  } catch (const ControlError& error) {
    rethrowNamingSocket(error, client.socketPath());
  }
  {
    std::stop_callback onInterrupt(context.stop, [&] { subscription->close(); });
    subscription->waitUntilClosed();
  }
  if (context.stop.stop_requested()) return 0;
  if (const auto failure = subscription->failure()) {
    // Not an end the daemon chose: events may have been lost.
    if (*failure == ControlError::lineTooLong())
      context.err << "vabe-app: daemon watch: vabed sent an event line longer than 16 MiB, more than any event "
                     "holds; watching stopped, and the events after it are not shown\n";
    else
      context.err << "vabe-app: daemon watch: the event stream broke off: " << visibleText(failure->description())
                  << " (socket " << visibleText(client.socketPath()) << ")\n";
    return 1;
  }
  context.err << "vabe-app: vabed ended the event stream\n";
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
