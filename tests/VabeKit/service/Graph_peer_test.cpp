// Our GraphQL requests against graphql-http, the GraphQL over HTTP reference server, with
// a schema of the operations the app sends: each document the app sends is valid there,
// and the server's refusals (a document that does not fit, with a non-2xx status; a
// wrong token) read as the app expects.
#include <gtest/gtest.h>

#include "VabeKit/daemon/ApprovalsDecision.h"
#include "VabeKit/service/Graph.h"
#include "VabeKit/service/GraphURLSessionSend.h"
#include "VabeKit/service/Pairing.h"
#include "VabeKit/service/PairingDevicePause.h"
#include "VabeKit/service/SessionWorkOS.h"
#include "support/ServicePeerTest.h"

using namespace VabeKit;

namespace {

// Goes to the peer script as its argument and is the default token of call(), so both sides agree
// on it. Only a test that passes another token can be refused for it.
constexpr char kToken[] = "peer-access-token";

// One row of the table below. The query is an owned std::string because its sources differ in
// type, and absent variables mean a request with no variables key at all.
struct Document {
  const char* field;
  std::string query;
  std::optional<nlohmann::json> variables;
  const char* typeName;  // the __typename the peer answers, or "" when the field has none
};

// Every document the app sends, with the variables it sends them with.
std::vector<Document> documents() {
  // Pausing and resuming take the same input, as do approving and denying, so each pair shares one
  // value.
  const nlohmann::json device = {{"input", {{"deviceId", "dev-1"}}}};
  const nlohmann::json approval = {{"input", {{"approvalId", "appr-1"}}}};
  // The first row must stay a document that succeeds with the right token, because
  // AWrongTokenIsRefused takes it by index. registerDevice is listed twice: the slug "taken" makes
  // the peer answer with the other result type, DeviceSlugTaken, which is still a value and not an
  // error.
  return {
      {"driveS3Endpoint", "query DriveS3Endpoint { driveS3Endpoint { bucket } }", std::nullopt, ""},
      {"registerDevice", Pairing::kRegisterDocument,
       nlohmann::json{{"input", {{"name", "Lab Mac"}, {"platform", "macos"}, {"hostVersion", "3.1"}}}}, "RegisterDeviceSuccess"},
      {"registerDevice", Pairing::kRegisterDocument,
       nlohmann::json{{"input", {{"name", "Lab Mac"}, {"platform", "macos"}, {"hostVersion", "3.1"}, {"slug", "taken"}}}},
       "DeviceSlugTaken"},
      {"pauseDevice", DevicePause::kPauseDocument, device, "PauseDeviceSuccess"},
      {"resumeDevice", DevicePause::kResumeDocument, device, "ResumeDeviceSuccess"},
      {"provisionPersonalOrganization", PersonalOrganization::kDocument, std::nullopt, "ProvisionPersonalOrganizationSuccess"},
      {"approveApproval", std::string(DecideRequest::approveQuery), approval, "ApproveApprovalSuccess"},
      {"denyApproval", std::string(DecideRequest::denyQuery), approval, "DenyApprovalSuccess"},
  };
}

// Tells the ServicePeerTest template which script to run and with which arguments.
struct GraphServer {
  static constexpr const char* script = "graphql-server.cjs";
  static std::vector<std::string> arguments() { return {kToken}; }
};

class GraphPeer : public testsupport::ServicePeerTest<GraphServer> {
 protected:
  // The origin ends in a slash on purpose or not, but Graph::request drops trailing slashes before
  // it adds its path, so the tests can pass it as it is.
  static std::string origin() { return peerOrigin("/"); }

  // Builds, sends and reads one call the way the app does. The field has to be the top-level field
  // of the query, because Graph::answer looks for the result under that name in data. The HTTP
  // status comes out through the pointer, for tests that check it beside the reading.
  Graph::Answer call(const std::string& field, const std::string& query, const std::optional<nlohmann::json>& variables,
                     const std::string& token = kToken, int* status = nullptr) {
    const auto request = Graph::request(origin(), token, query, variables, std::string("Vabe/peer-test"), 30);
    EXPECT_TRUE(request);
    const ServiceAnswer answer = send(*request, {});
    if (status) *status = answer.status;
    return Graph::answer(field, answer.status, answer.body);
  }

  URLSessionSend send;
};

}  // namespace

TEST_F(GraphPeer, EveryDocumentTheAppSendsIsAnswered) {
  for (const auto& document : documents()) {
    SCOPED_TRACE(document.field);
    const auto answer = call(document.field, document.query, document.variables);
    // A value may still hold no object, as when the field is null, so the kind and the object are
    // checked separately before the object is dereferenced.
    ASSERT_EQ(answer.kind, Graph::Answer::Kind::value) << answer.description();
    ASSERT_TRUE(answer.object) << answer.description();
    // The driveS3Endpoint query selects only bucket, so its answer has no __typename to compare.
    if (*document.typeName) {
      EXPECT_EQ(answer.object->value("__typename", ""), document.typeName);
    }
  }
}

TEST_F(GraphPeer, ADocumentThatDoesNotFitIsAnErrorWithANon2xxStatus) {
  int status = 0;
  // The valid document asks for bucket alone, so colour is the one thing that does not fit. The
  // reading must be an error and not a refusal although the status is 400 or more: an errors array
  // in the body outranks the status.
  const auto answer = call("driveS3Endpoint", "query { driveS3Endpoint { bucket colour } }", std::nullopt, kToken, &status);
  EXPECT_GE(status, 400);
  EXPECT_EQ(answer.kind, Graph::Answer::Kind::error) << answer.description();
  EXPECT_NE(answer.message.value_or("").find("colour"), std::string::npos);

  // Variables of the wrong type are refused too.
  const auto typed = call("pauseDevice", "mutation P($input: PauseDeviceInput!) { pauseDevice(input: $input) { __typename } }",
                          nlohmann::json{{"input", {{"deviceId", nlohmann::json::array()}}}}, kToken, &status);
  EXPECT_EQ(typed.kind, Graph::Answer::Kind::error) << typed.description();
}

TEST_F(GraphPeer, AWrongTokenIsRefused) {
  int status = 0;
  // The same query succeeds in the first test, so the token is the only difference.
  const auto answer = call("driveS3Endpoint", documents()[0].query, std::nullopt, "wrong", &status);
  EXPECT_EQ(status, 401);
  // A refusal and not an error: the message is kept, but there is no code and no GraphQL errors
  // list behind this reading.
  EXPECT_EQ(answer, Graph::Answer::refused("Unauthorized"));
}

TEST_F(GraphPeer, ThePartsReadersTakeThePeersAnswers) {
  // Hands back the unparsed answer, so that each reader below gets the peer's own status and bytes
  // and not something Graph::answer has already read.
  auto raw = [&](const std::optional<platform::URLRequest>& request) {
    EXPECT_TRUE(request);
    return send(*request, {});
  };
  auto env = QuillmereEnvironment::production();
  // Everything but the API address stays as in production.
  env.apiUrl = origin();
  const auto registered = raw(Pairing::registerRequest(env, kToken, "Lab Mac", std::nullopt, "3.1"));
  // The expected value is wrapped in the variant so that both sides compare as one type. The extra
  // parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ(Pairing::parseRegistered(registered.status, registered.body, std::nullopt),
            (std::variant<Pairing::Registered, Pairing::Failure>(
                Pairing::Registered{"dev-1", "peer-mac", "Lab Mac", "peer-device-credential"})));
  // The slug is passed both to the request and to the parser, and the expected failure names it.
  const auto taken = raw(Pairing::registerRequest(env, kToken, "Lab Mac", std::string("taken"), "3.1"));
  EXPECT_EQ(Pairing::parseRegistered(taken.status, taken.body, std::string("taken")),
            (std::variant<Pairing::Registered, Pairing::Failure>(Pairing::Failure::slugTaken("taken"))));
  // The flag selects the direction, true for pausing and false for resuming. The request and its
  // reader must be given the same one, since the two answers have different type names.
  const auto paused = raw(DevicePause::ownerRequest(origin(), "dev-1", true, kToken));
  EXPECT_TRUE(DevicePause::ownerAccepted(true, paused.status, paused.body));
  const auto resumed = raw(DevicePause::ownerRequest(origin(), "dev-1", false, kToken));
  EXPECT_TRUE(DevicePause::ownerAccepted(false, resumed.status, resumed.body));
  const auto organization = raw(PersonalOrganization::request(origin(), kToken));
  EXPECT_EQ(PersonalOrganization::read(organization.body), PersonalOrganization::Answer::organization("org-peer"));

  ApprovalCard card;
  card.approvalId = "appr-1";
  card.tool = "device__lab_mac__shell_exec";
  // Each decision is paired with the status word its outcome must carry: approve gives "approved",
  // deny gives "denied".
  for (const auto& [decision, status] : {std::pair{Decision::approve, "approved"}, std::pair{Decision::deny, "denied"}}) {
    const auto decided = raw(DecideRequest::make(card, decision, origin(), kToken, "Vabe/peer-test"));
    const auto outcome = DecideOutcome::parse(decision, decided.status, decided.body);
    EXPECT_EQ(outcome.kind(), DecideOutcome::Kind::decided) << outcome.description();
    EXPECT_EQ(outcome.status(), status);
  }
}
