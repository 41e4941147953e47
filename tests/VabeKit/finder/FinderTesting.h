/*
 * Lets controller tests run without Finder or a network. A test sets the public fields, hands the
 * FakePlatform to the code under test, then reads the registry, the settings and the `calls` log.
 * The domain, container, session and service calls share that one log, so a test can check their
 * order across kinds. Requests reach `perform`, which picks a scripted answer by URL path, and
 * answers for the key tools are built by the free helpers below the class.
 */
#pragma once
// A recording Drive in Finder platform for controller tests: an in-memory domain
// registry and settings, a container in a temporary folder, and `perform` answered by a
// small scripted service (bucket listing, own-bucket query, Drive key tools) that records
// every request. Failures of any call can be scripted.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VabeKit/Base64.h"
#include "VabeKit/domain/DriveCredentialStore.h"
#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/finder/DriveFinderController.h"
#include "platform/net/URLError.h"
#include "support/TemporaryFolder.h"

namespace finder_testing {

using namespace VabeKit;

// Builds a token in the three-part JWT form, header.payload.signature, whose payload holds only
// `sub`. The last part is the plain text "sig", so the token can be decoded but would not pass a
// signature check.
inline std::string tokenFor(const std::string& subject) {
  return base64url(std::string_view(R"({"alg":"none"})")) + "." +
         base64url(std::string_view(nlohmann::json{{"sub", subject}}.dump())) + ".sig";
}

class FakePlatform : public DriveFinderPlatform {
 public:
  // --- State a test sets and reads. ---
  testsupport::TemporaryFolder folder;
  // Built from `folder`, which must stay declared above it because members are initialized in
  // declaration order.
  std::filesystem::path container = folder / "container";
  bool hasContainer = true;
  std::vector<std::string> domains;                 // the registry, in order
  std::map<std::string, std::string> displayNames;  // identifier -> name
  // The default user is also the default acts-as of mintsKey, so session and key agree unless a
  // test changes one of them.
  std::optional<Session> session = Session{tokenFor("user_ada"), "org1"};
  std::optional<std::string> orgSetting;
  std::vector<DriveKeyRecord> listed;
  std::string machine = "Ada's Mac";

  // The scripted service.
  std::vector<std::string> buckets{"b"};               // what the endpoint lists
  std::optional<std::string> bucketsRefusedFor;        // an access key id the store refuses
  std::optional<std::string> ownBucketAnswer;          // null when none
  bool ownBucketFails = false;
  // While this is unset the create tool refuses with "no keys today", so a test that needs a key
  // calls mintsKey first.
  std::function<ServiceAnswer()> mintAnswer;           // the create tool's answer
  std::function<ServiceAnswer(const std::string& accessKeyId)> revokeAnswer;  // default: revoked
  bool networkDown = false;

  // Scripted failures.
  std::set<std::string> refuseRemoving;  // identifiers whose removal fails
  bool failDomainList = false;
  bool failAdding = false;
  std::set<std::string> refuseAdding;    // identifiers whose addition fails
  std::map<std::string, std::filesystem::path> keptChanges;  // where removing a domain says Finder kept its changes

  // What happened.
  std::vector<std::string> calls;             // "add org1/b", "remove org1/a", "session", ...
  std::vector<std::string> toolCalls;         // "drive__s3_credentials_create", ...
  std::vector<nlohmann::json> toolArguments;  // in the same order
  int mints = 0;

  std::filesystem::path containerURL() override {
    calls.push_back("container");
    if (!hasContainer) throw DriveFinderError::noContainer();
    return container;
  }
  std::vector<std::string> domainIdentifiers(std::stop_token) override {
    calls.push_back("domains");
    if (failDomainList) throw std::runtime_error("the domain list is not available");
    return domains;
  }
  // The attempt is logged before either failure is thrown, and the registry changes only after
  // both checks. A refused addition thus shows in `calls` but not in `domains`.
  void addDomain(const std::string& identifier, const std::string& displayName, std::stop_token) override {
    calls.push_back("add " + identifier);
    if (failAdding) throw std::runtime_error("Finder would not add the location");
    if (refuseAdding.count(identifier)) throw std::runtime_error("Finder would not add " + identifier);
    domains.push_back(identifier);
    displayNames[identifier] = displayName;
  }
  // An entry in keptChanges does not stop the removal: the domain is gone by then, and the path
  // only tells the caller where the changes went. Removing an unknown identifier succeeds quietly.
  std::optional<std::filesystem::path> removeDomain(const std::string& identifier, std::stop_token) override {
    calls.push_back("remove " + identifier);
    if (refuseRemoving.count(identifier)) throw std::runtime_error("Finder is using " + identifier);
    std::erase(domains, identifier);
    displayNames.erase(identifier);
    const auto kept = keptChanges.find(identifier);
    if (kept == keptChanges.end()) return std::nullopt;
    return kept->second;
  }
  // Being signed out reaches the caller as an exception, not as an empty session.
  Session currentSession(std::stop_token) override {
    calls.push_back("session");
    if (!session) throw std::runtime_error("not signed in");
    return *session;
  }
  // Defined below the class because it uses the `json` and `toolResult` helpers, which come after
  // it.
  ServiceAnswer perform(const platform::URLRequest& request, std::stop_token) override;
  // This and the four settings overrides after it do not write to `calls`, so an order check on
  // the log does not see settings change.
  std::string machineName() override { return machine; }
  std::optional<std::string> driveOrgId() override { return orgSetting; }
  void setDriveOrgId(const std::optional<std::string>& orgId) override { orgSetting = orgId; }
  std::vector<DriveKeyRecord> listedKeys() override { return listed; }
  void setListedKeys(const std::vector<DriveKeyRecord>& keys) override { listed = keys; }

  // --- Helpers. ---
  DriveDomainFiles files(const std::string& org = "org1") const { return DriveDomainFiles(container, org); }
  // Lays a key in the organization's folder, as a turn-on would have.
  void layKey(const std::string& org, const std::string& accessKeyId, const std::optional<std::string>& actsAs) {
    DriveDomainConfig{"https://drive.example.com/s3", org, accessKeyId, actsAs}.saveTo(files(org).config());
    DriveFileCredentialStore(container).save({accessKeyId, "secret-" + accessKeyId}, org);
  }
  // Reads the id from the saved config alone, so it says nothing about whether the secret is still
  // stored.
  std::optional<std::string> keyInFolder(const std::string& org = "org1") const {
    const auto config = DriveDomainConfig::loadFrom(files(org).config());
    return config ? std::optional(config->accessKeyId) : std::nullopt;
  }
  // Mints answer with this key id (and the user as acts-as) from now on.
  void mintsKey(const std::string& accessKeyId, std::optional<std::string> actsAs = "user_ada",
                std::string endpoint = "https://drive.example.com/s3");
  // Compares whole entries: count("remove org1/a") finds that removal, while count("remove") gives
  // 0.
  std::size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
};

inline ServiceAnswer json(int status, const nlohmann::json& body) {
  return {status, "application/json", dataFromString(body.dump())};
}

// A tool answer holding `result`.
inline ServiceAnswer toolResult(const nlohmann::json& result) {
  return json(200, {{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}});
}

inline void FakePlatform::mintsKey(const std::string& accessKeyId, std::optional<std::string> actsAs, std::string endpoint) {
  // Runs at each create call, not now, so `mints` counts the keys handed out, and repeated calls
  // return the same key. The arguments are copied but `this` is held as a pointer, so the platform
  // must stay where it is.
  mintAnswer = [=, this] {
    ++mints;
    nlohmann::json key = {{"access_key_id", accessKeyId}, {"secret_access_key", "secret-" + accessKeyId}, {"endpoint", endpoint}};
    if (actsAs) key["acts_as"] = *actsAs;
    // The key travels as JSON inside a text, not as structuredContent, so reading it takes the
    // text path.
    return toolResult({{"content", {{{"type", "text"}, {"text", key.dump()}}}}});
  };
}

inline ServiceAnswer FakePlatform::perform(const platform::URLRequest& request, std::stop_token) {
  // Thrown before anything is logged, so a request made while the network is down leaves no trace
  // in `calls`.
  if (networkDown) throw platform::URLError(platform::URLError::Code::cannotConnectToHost, "down");
  const std::string path = request.url.percentEncodedPath();
  // Only the path picks the service; host and method are not looked at. "/s3/" is the path of the
  // default endpoint with a closing slash.
  if (path == "/s3/") {
    calls.push_back("list buckets");
    const std::string authorization = request.valueForHTTPHeaderField("Authorization").value_or("");
    // The 11 is the length of "Credential=". In "Credential=AK1/x" the start is 11 and the slash
    // is at 14, so three characters, "AK1", are taken. The header must be present in this form.
    const auto start = authorization.find("Credential=") + 11;
    const std::string keyId = authorization.substr(start, authorization.find('/', start) - start);
    // An empty optional is unequal to every string, so no key is refused until a test sets one.
    if (bucketsRefusedFor == keyId)
      return {403, "application/xml",
              dataFromString("<Error><Code>InvalidAccessKeyId</Code><Message>The key is not known.</Message></Error>")};
    std::string xml = "<ListAllMyBucketsResult><Buckets>";
    for (const auto& bucket : buckets) xml += "<Bucket><Name>" + bucket + "</Name></Bucket>";
    return {200, "application/xml", dataFromString(xml + "</Buckets></ListAllMyBucketsResult>")};
  }
  if (path == "/graphql") {
    calls.push_back("own bucket");
    if (ownBucketFails) return json(500, {{"errors", {{{"message", "the service is down"}}}}});
    // A default nlohmann::json is null, so without an answer the service sends "bucket":null,
    // which means no bucket and not a failure.
    return json(200, {{"data", {{"driveS3Endpoint", {{"bucket", ownBucketAnswer ? nlohmann::json(*ownBucketAnswer) : nlohmann::json()}}}}}});
  }
  if (path == "/mcp") {
    const auto body = nlohmann::json::parse(stringFromData(*request.httpBody));
    const std::string tool = body["params"]["name"];
    toolCalls.push_back(tool);
    toolArguments.push_back(body["params"]["arguments"]);
    calls.push_back("tool " + tool);
    if (tool == "drive__s3_credentials_create") {
      if (!mintAnswer) return toolResult({{"content", {{{"type", "text"}, {"text", "no keys today"}}}}, {"isError", true}});
      return mintAnswer();
    }
    // Every tool but create ends up here and is answered as a revoke. A missing id becomes an
    // empty text, so revokeAnswer still runs.
    const std::string keyId = body["params"]["arguments"].value("access_key_id", "");
    if (revokeAnswer) return revokeAnswer(keyId);
    return toolResult({{"structuredContent", {{"revoked", true}}}});
  }
  // An unexpected path gets an ordinary 404 answer, not an exception, so the caller handles it as
  // a reply from the service.
  return json(404, {{"error", {{"message", "no such path"}}}});
}

}  // namespace finder_testing
