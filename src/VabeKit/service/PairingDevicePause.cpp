/*
 * Tells the service that a device is paused or resumed, and turns the result into what the user
 * sees. Two routes lead there: request builds a plain POST carrying the device's own credential,
 * which the caller sends, while tellAsOwner builds the owner's mutation, sends it through
 * HeldWrite and judges the answer with ownerAccepted. The resulting yes or no goes to afterPause
 * or afterResume as workerAccepted. Nothing is stored here, so the caller has to apply the
 * Outcome.
 */
#include "VabeKit/service/PairingDevicePause.h"

#include <chrono>

#include "VabeKit/JSONShape.h"
#include "VabeKit/PercentEncoding.h"
#include "VabeKit/service/Graph.h"
#include "VabeKit/service/GraphRequest.h"
#include "VabeKit/service/Pairing.h"

namespace VabeKit::DevicePause {
namespace {

// Compares whole segments between slashes, so "a/../b" is caught but "a..b" passes. The last
// segment, which no slash follows, is tested before the loop ends.
bool holdsDotSegment(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    const auto segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

std::optional<platform::URLRequest> request(std::string_view origin, std::string_view deviceId, bool paused,
                                            std::string_view bearer) {
  const std::string encoded = percentEncodedForURLPath(deviceId);
  // Tests the encoded text because that exact text goes into the path below.
  if (holdsDotSegment(encoded)) return std::nullopt;
  auto url = credentialURL(origin, "/devices/" + encoded + (paused ? "/pause" : "/resume"));
  if (!url) return std::nullopt;
  platform::URLRequest built(std::move(*url), std::chrono::seconds(20));
  built.httpMethod = "POST";
  built.setValue("Bearer " + std::string(bearer), "Authorization");
  return built;
}

std::optional<platform::URLRequest> ownerRequest(std::string_view origin, std::string_view deviceId, bool paused,
                                                 std::string_view accessToken) {
  return Graph::request(origin, accessToken, paused ? kPauseDocument : kResumeDocument,
                        nlohmann::json{{"input", {{"deviceId", std::string(deviceId)}}}}, std::nullopt, 20);
}

bool tellAsOwner(std::string_view origin, std::string_view deviceId, bool paused, std::string_view accessToken,
                 const std::function<void(HeldWrite::Act)>& waiting, const SendOperation& send,
                 const HeldWrite::Pacing& pacing, std::stop_token token) {
  const auto built = ownerRequest(origin, deviceId, paused, accessToken);
  if (!built) return false;
  // The act passed here must match the mutation chosen in ownerRequest; both follow from the same
  // paused flag.
  const auto answer = HeldWrite::answerTo(*built, paused ? HeldWrite::Act::pause : HeldWrite::Act::resume, origin,
                                          accessToken, waiting, send, pacing, token);
  return ownerAccepted(paused, answer.status, answer.body);
}

bool tellAsOwner(std::string_view origin, std::string_view deviceId, bool paused, std::string_view accessToken,
                 const std::function<void(HeldWrite::Act)>& waiting, const SendOperation& send, std::stop_token token) {
  return tellAsOwner(origin, deviceId, paused, accessToken, waiting, send, HeldWrite::Pacing::real(), token);
}

bool ownerAccepted(bool paused, int status, const Data& body) {
  const auto answer = Graph::answer(paused ? "pauseDevice" : "resumeDevice", status, body);
  if (answer.kind != Graph::Answer::Kind::value || !answer.object) return false;
  // A missing type name compares unequal to either text, so it counts as not accepted.
  return lenient<std::string>(*answer.object, "__typename") == (paused ? "PauseDeviceSuccess" : "ResumeDeviceSuccess");
}

// The service's acceptance decides first. Without it the pause still counts if the daemon enforces
// it, with a notice that the dashboard may differ; with neither, the device is reported as
// running.
Outcome afterPause(bool workerAccepted, bool daemonEnforces) {
  if (workerAccepted) return {true, true, std::nullopt};
  if (daemonEnforces)
    return {true, true, "Paused on this Mac, but Quillmere could not be told; the dashboard may still show it running."};
  return {false, false, "Not paused: Quillmere could not be reached, and this vabed cannot pause on its own."};
}

// A resume that the service did not accept leaves both flags true, whatever the daemon could do
// locally.
Outcome afterResume(bool workerAccepted) {
  if (workerAccepted) return {false, false, std::nullopt};
  return {true, true, "Still paused: Quillmere could not be reached to resume."};
}

std::vector<std::string> keychainReadArguments(std::string_view deviceId) {
  // The closing "-w" has no value: when finding an item, it makes the tool print only the
  // password.
  return {"find-generic-password", "-s", Pairing::keychainService, "-a", std::string(deviceId), "-w"};
}

}  // namespace VabeKit::DevicePause
