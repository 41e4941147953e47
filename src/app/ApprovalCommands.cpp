// vabe-app approve / deny: the user's answer to an approval card, sent to the
// service as the signed-in user, to the origin this machine is linked to.
#include "app/ApprovalCommands.h"

#include <stdexcept>

#include "VabeKit/TerminalText.h"
#include "VabeKit/daemon/ApprovalsDecision.h"
#include "VabeKit/daemon/ControlClient.h"
#include "VabeKit/daemon/ControlProtocolStatus.h"
#include "VabeKit/daemon/VabeConfigFile.h"
#include "app/AppFiles.h"
#include "app/AppService.h"
#include "app/SignIn.h"
#include "platform/foundation/Date.h"

namespace app {

namespace {

using namespace VabeKit;

constexpr double daemonAnswerLimit = 10;
constexpr const char* userAgent = "vabe-app/1";

// The origin the running daemon is linked to; without a daemon, the one its
// configuration file names. None when neither names one.
std::optional<std::string> linkedOrigin(const AppContext& context, const VabePaths& paths) {
  try {
    return ControlClient(paths.socket().string())
        .request<DaemonStatus>(ControlRequest::status, daemonAnswerLimit, context.stop)
        .origin;
  } catch (const ControlError& error) {
    if (error.kind() != ControlError::Kind::notRunning) throw;
  }
  return loadConfigFile(paths.config()).origin();
}

int decide(Decision decision, AppContext& context, const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty()) throw AppUsageError("name the approval: its id, as daemon watch shows it");
  if (arguments.size() > 1) throw AppUsageError("takes one APPROVAL_ID, not also " + quotedText(arguments[1]));
  const VabePaths paths = configPaths(context);
  const auto origin = linkedOrigin(context, paths);
  if (!origin) {
    throw std::runtime_error("this machine is not linked to a Quillmere origin yet (no daemon answered, and " +
                             visibleText(paths.config().string()) + " names none); nothing was sent");
  }
  const SendOperation send = serviceSend("the origin this machine is linked to");
  const StoredSession session =
      currentSession(serviceEnvironment(), paths.token(), send, [] { return platform::now(); }, context.stop);

  ApprovalCard card;  // the decision names the approval by its id alone
  card.approvalId = arguments[0];
  // Refuses before the session is placed in any request to an origin that is
  // neither https nor this machine.
  const platform::URLRequest request = DecideRequest::make(card, decision, *origin, session.access, userAgent);
  const ServiceAnswer answer = send(request, context.stop);
  const DecideOutcome outcome = DecideOutcome::parse(decision, answer.status, answer.body);
  // The outcome carries the service's words.
  if (outcome.kind() == DecideOutcome::Kind::decided) {
    context.out << visibleText(outcome.description()) << "\n";
    return 0;
  }
  context.err << "vabe-app: " << (decision == Decision::approve ? "approve" : "deny") << ": "
              << visibleText(outcome.description()) << "\n";
  return 1;
}

}  // namespace

AppCommands approvalCommands() {
  return {
      {{"approve"}, "APPROVAL_ID", "approve an agent's action that awaits your decision",
       [](AppContext& context, const std::vector<std::string>& arguments) {
         return decide(Decision::approve, context, arguments);
       }},
      {{"deny"}, "APPROVAL_ID", "deny an agent's action that awaits your decision",
       [](AppContext& context, const std::vector<std::string>& arguments) {
         return decide(Decision::deny, context, arguments);
       }},
  };
}

}  // namespace app
