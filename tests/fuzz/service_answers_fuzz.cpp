// What the service sends back to the app: GraphQL answers, tool-call answers
// as plain JSON or as an event stream, the answer to an approval decision, and
// the answers around a held write (the held answer and each wait's answer).
// Each reader never fails and never crashes, whatever the status and bytes.
#include <cstddef>
#include <cstdint>

#include "VabeKit/daemon/ApprovalsDecision.h"
#include "VabeKit/service/Graph.h"
#include "VabeKit/service/GraphMcpCall.h"
#include "VabeKit/service/HeldWrite.h"
#include "fuzz/FuzzInput.h"

using namespace VabeKit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  static const int statuses[] = {200, 201, 204, 400, 401, 403, 404, 409, 410, 500};
  const int status = statuses[input.byte() % 10];
  const std::uint8_t choice = input.byte();
  const std::string field = input.textUntil('\n');
  const std::string text = input.rest();
  const Data body(text.begin(), text.end());

  const Graph::Answer graph = Graph::answer(field, status, body);
  (void)graph.description();
  if (graph.kind == Graph::Answer::Kind::value && graph.object)
    fuzzing::require(graph.object->is_object(), "a GraphQL value is an object");

  const std::optional<std::string> contentType =
      choice % 3 == 0 ? std::nullopt
                      : std::optional<std::string>(choice % 3 == 1 ? "text/event-stream; charset=utf-8" : field);
  (void)McpCall::message(contentType, body);

  const auto outcome = DecideOutcome::parse(choice & 1 ? Decision::approve : Decision::deny, status, body);
  (void)outcome.description();

  (void)HeldWrite::heldCardIn(body);
  const HeldWrite::Step step = HeldWrite::read(status, contentType, body);
  if (step.kind == HeldWrite::Step::Kind::refused)
    (void)HeldWrite::Refusal(HeldWrite::Act::vabe, step.reason).description();
  return 0;
}
