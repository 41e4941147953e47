// The fake service's devices: registration with taken slugs, the owner's pause and
// resume, and the device endpoints that take the device's own credential.
#include "support/FakeService.h"

#include "VabeKit/service/Pairing.h"
#include "platform/net/URL.h"
#include "platform/foundation/UUID.h"

namespace testsupport {

// Registers devices and lets two parties pause or resume them. The graph handlers find the caller
// through its session, while the POST route matches the credential that registerDevice handed out,
// so a test has to register before it can use that route. Both ways end in the same paused flag of
// an entry in devices_, which mutex_ guards together with the taken slugs. The graph handlers look
// the session up before they lock mutex_.
void FakeService::installDevices() {
  onGraph("registerDevice", [this](const FakeGraphCall& call) { return registerDevice(call); });
  onGraph("pauseDevice", [this](const FakeGraphCall& call) { return ownerPause(call, true); });
  onGraph("resumeDevice", [this](const FakeGraphCall& call) { return ownerPause(call, false); });
  route("POST", "/devices/*", [this](const FakeServiceRequest& request) { return deviceEndpoint(request); });
}

// Puts the slug in the same set that registerDevice checks, so a later registration with it is
// answered DeviceSlugTaken although no device holds it.
void FakeService::takeSlug(const std::string& slug) {
  std::lock_guard guard(mutex_);
  takenSlugs_.insert(slug);
}

std::vector<FakeDevice> FakeService::devices() const {
  std::lock_guard guard(mutex_);
  std::vector<FakeDevice> all;
  for (const auto& [id, device] : devices_) all.push_back(device);
  return all;
}

// Hands out a copy made under the lock, so a later pause does not show in it; ask again to see the
// change.
std::optional<FakeDevice> FakeService::device(const std::string& id) const {
  std::lock_guard guard(mutex_);
  const auto found = devices_.find(id);
  if (found == devices_.end()) return std::nullopt;
  return found->second;
}

FakeServiceReply FakeService::registerDevice(const FakeGraphCall& call) {
  const auto session = sessionOf(call.accessToken);
  if (!session || !session->organizationId) return FakeServiceReply::graphError("Join an organization first.", "FORBIDDEN");
  // value() throws on JSON that is not an object, so missing variables become null here and end in
  // the BAD_USER_INPUT answer below.
  const nlohmann::json input = call.variables.is_object() ? call.variables.value("input", nlohmann::json()) : nlohmann::json();
  if (!input.is_object() || !input.value("name", nlohmann::json()).is_string())
    return FakeServiceReply::graphError("Variable \"$input\" is not valid.", "BAD_USER_INPUT");
  const std::string name = input["name"];
  // Without a slug the service derives one from the name, the way the app does.
  const std::string slug = input.value("slug", VabeKit::Pairing::slugFromDisplayName(name));

  // The check and the insert share one lock, so two registrations at once cannot both get the same
  // slug.
  std::lock_guard guard(mutex_);
  // A taken slug is a normal data answer that the client tells apart by __typename, not a graph
  // error.
  if (takenSlugs_.count(slug))
    return FakeServiceReply::data("registerDevice", {{"__typename", "DeviceSlugTaken"}, {"slug", slug}});
  takenSlugs_.insert(slug);
  // The id comes from a counter, so a value of 7 gives "dev_7" and no two devices share one.
  FakeDevice device{"dev_" + std::to_string(nextDevice_++), slug, name, input.value("platform", ""),
                    input.value("hostVersion", ""), "device-secret-" + platform::newUUIDString(), *session->organizationId,
                    false};
  devices_[device.id] = device;
  return FakeServiceReply::data("registerDevice", {{"__typename", "RegisterDeviceSuccess"},
                                                   {"device", {{"id", device.id}, {"slug", device.slug}, {"name", device.name}}},
                                                   {"credential", device.credential}});
}

FakeServiceReply FakeService::ownerPause(const FakeGraphCall& call, bool paused) {
  const std::string field = paused ? "pauseDevice" : "resumeDevice";
  const auto session = sessionOf(call.accessToken);
  const nlohmann::json input = call.variables.is_object() ? call.variables.value("input", nlohmann::json()) : nlohmann::json();
  // A missing id becomes "", which matches no device because registered ids start with "dev_"; the
  // answer is then NotFound.
  const std::string id = input.is_object() ? input.value("deviceId", "") : "";
  std::lock_guard guard(mutex_);
  auto found = devices_.find(id);
  // No session, an unknown id and a device of another organization get the same answer, so the
  // caller cannot tell them apart. A session without an organization never equals the device's and
  // is refused too.
  if (!session || found == devices_.end() || found->second.organizationId != session->organizationId)
    return FakeServiceReply::data(field, {{"__typename", "NotFound"}, {"message", "No such device."}});
  found->second.paused = paused;
  return FakeServiceReply::data(field, {{"__typename", paused ? "PauseDeviceSuccess" : "ResumeDeviceSuccess"}});
}

FakeServiceReply FakeService::deviceEndpoint(const FakeServiceRequest& request) {
  // "/devices/<id>/pause" or "/devices/<id>/resume"; the id may hold "/".
  const std::string rest = request.path.substr(std::string("/devices/").size());
  // Splits at the last slash: "dev_1/pause" gives the id "dev_1" and the action "pause". The id is
  // decoded only after the split, so an encoded slash in it is not taken for the separator.
  const auto slash = rest.rfind('/');
  if (slash == std::string::npos) return FakeServiceReply::json(404, {{"error", {{"message", "no such route"}}}});
  const std::string id = platform::percentDecode(rest.substr(0, slash));
  const std::string action = rest.substr(slash + 1);
  if (action != "pause" && action != "resume") return FakeServiceReply::json(404, {{"error", {{"message", "no such route"}}}});
  std::lock_guard guard(mutex_);
  auto found = devices_.find(id);
  if (found == devices_.end()) return FakeServiceReply::json(404, {{"error", {{"message", "no such device"}}}});
  // Checked after the lookup, so an unknown device gives 404 and a wrong or empty credential for a
  // known one gives 401.
  if (request.credential.empty() || request.credential != found->second.credential)
    return FakeServiceReply::json(401, {{"error", {{"message", "Unauthorized"}}}});
  found->second.paused = action == "pause";
  return FakeServiceReply::json(200, {{"paused", found->second.paused}});
}

}  // namespace testsupport
