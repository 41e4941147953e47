/*
 * Builds status answers as JSON values from literals written out here, so a test can compare what
 * a reader makes of them with known numbers. The smallest and the fullest answer are parsed afresh
 * on each call, and a caller may change its copy freely. The damaged answer starts from the
 * fullest one and overwrites parts of it, so an edit to the full sample also reaches tests of the
 * damaged one.
 */
#include "support/DaemonStatusSamples.h"

namespace testsupport::DaemonStatusSamples {

using nlohmann::json;

json minimal() {
  return json::parse(R"({
    "pid": 4242, "version": "0.9.1", "startedAt": "2025-03-07T09:00:00Z", "config": "/home/u/.config/qm/vabe.json",
    "origin": "https://api.quillmere.example",
    "link": {"state": "idle", "since": "2025-03-07T09:00:01Z", "attempts": 0},
    "providers": [], "tools": 0})");
}

// The top-level `tools` is the sum over the providers: 9 + 14 + 3 + 2 + 0 + 0 = 28. Change both
// together to keep the sample consistent.
json full() {
  return json::parse(R"({
    "pid": 4242, "version": "1.4.2", "startedAt": "2025-03-07T09:00:00.250Z", "config": "/home/u/.config/qm/vabe.json",
    "configError": null,
    "device": {"id": "dev_01HX", "slug": "studio", "name": "Studio"},
    "origin": "https://api.quillmere.example",
    "link": {"state": "connected", "since": "2025-03-07T09:00:02Z", "url": "wss://api.quillmere.example/devices/ws",
             "attempts": 1, "lastError": null, "retryAt": null},
    "providers": [
      {"id": "shell", "state": "ready", "detail": "zsh in /Users/u", "tools": 9},
      {"id": "browser", "state": "ready", "detail": "Chrome bridge", "tools": 14, "fix": {"kind": "browser_resume"}},
      {"id": "screen", "state": "ready", "detail": "Screen Recording is off", "tools": 3,
       "fix": {"kind": "permission", "grant": "screen_recording"}, "limit": "os_blocked"},
      {"id": "ssh", "state": "ready", "detail": "Vabe Viewer 2.1 on port 22", "tools": 2},
      {"id": "viewer", "state": "starting", "tools": 0},
      {"id": "mcp:files", "state": "unavailable", "detail": "exited with status 1", "tools": 0,
       "fix": {"kind": "roots"}}],
    "tools": 28, "paused": false, "notifications": {"approvals": true, "showing": true}, "subscribers": 1,
    "browserExtension": {
      "listening": true, "allowedIds": ["hcdkbnopalfmgeijhkpbacndfegolmip"],
      "connected": [{"instance": "p1", "extension": {"id": "hcdkbnopalfmgeijhkpbacndfegolmip", "version": "1.4.0"},
                     "browser": {"name": "Google Chrome", "version": "126.0.6478.127"},
                     "connectedAt": "2025-03-07T09:01:00Z"}],
      "manifests": [{"browser": "chrome", "name": "Google Chrome", "state": "registered", "path": "/p/chrome.json"}],
      "stopped": false,
      "sessions": [{"instance": "p1", "session": "s1", "label": "Claude", "tabs": 2, "driving": true}]},
    "keepAwake": {"mode": "working", "onBattery": false, "power": "ac", "holding": true, "reason": "work"},
    "machine": {"model": "Macmini9,1", "form": "desktop"}})");
}

json brokenReports() {
  // Providers are picked by their place in the full sample: 0 is `shell`, which had no fix or
  // limit, and 2 is `screen`, whose known ones are replaced. Reordering that list would damage
  // other providers.
  json status = full();
  // A braced list of pairs that each start with a string becomes a JSON object, here {"kind":
  // "reinstall"}.
  status["providers"][0]["fix"] = {{"kind", "reinstall"}};
  status["providers"][0]["limit"] = "os_throttled";
  status["providers"][2]["fix"] = {{"kind", "permission"}, {"grant", "camera"}};
  status["providers"][2]["limit"] = 7;
  // Replaces the whole report, so nothing of the full sample's extension data remains. Usable
  // elements stand beside bad ones, such as a valid id beside the number 3.
  status["browserExtension"] = json::parse(R"({
    "listening": "yes", "error": 404, "allowedIds": ["hcdkbnopalfmgeijhkpbacndfegolmip", 3],
    "connected": [{"instance": "p1", "browser": {"name": "Google Chrome"}}, {"instance": "p2"}, "p3"],
    "lastRefusal": {"code": "origin"},
    "manifests": [{"browser": "chrome", "state": "exploded"}, {"name": "no key"}],
    "policies": [{"browser": "chrome", "effect": "blocks_extension"}],
    "sessions": [{"session": "s1", "tabs": "many"}, {"label": "no session"}]})");
  status["keepAwake"] = "always";
  status["machine"] = {{"model", ""}, {"form", 3}};
  return status;
}

}  // namespace testsupport::DaemonStatusSamples
