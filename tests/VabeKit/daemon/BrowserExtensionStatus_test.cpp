/*
 * Checks how a browser extension report is read from JSON and what is then derived from it: a
 * state, its wording, trouble flags, labels and the browser behind a session. Reading is lenient
 * throughout, so a field of the wrong kind takes its default and an unreadable list entry is
 * dropped without affecting its neighbors. The state is worked out from several fields by
 * precedence and may be absent, which is distinct from any named state. The derived texts are
 * computed from the stored raw strings, so dates and versions may be malformed until asked for.
 */
#include "VabeKit/daemon/BrowserExtensionStatus.h"

#include <gtest/gtest.h>

#include "VabeKit/model/DriveDigest.h"

namespace VabeKit {
namespace {

using nlohmann::json;
using Status = BrowserExtensionStatus;
using State = Status::State;

// Text that is not JSON makes the parse throw, so a failure on malformed fixtures comes from here
// and not from fromJSON.
Status read(const char* text) { return Status::fromJSON(json::parse(text)); }

TEST(BrowserExtensionStatus, AWholeReport) {
  // Two parts of this report must leave no trace: the number 7 among the allowed ids and the
  // unknown object at the end.
  const Status status = read(R"({
    "listening": true, "error": "port busy", "allowedIds": ["hcdkbnopalfmgeijhkpbacndfegolmip", 7],
    "connected": [{"instance": "i1", "extension": {"id": "x", "version": "1.4.0"},
                   "browser": {"name": "Google Chrome", "version": "126.0"}, "connectedAt": "2025-03-07T09:00:00Z"}],
    "lastRefusal": {"at": "2025-03-07T08:00:00.5Z", "code": "origin", "message": "not allowed",
                    "browser": {"name": "Brave"}},
    "manifests": [{"browser": "chrome", "name": "Google Chrome", "state": "registered", "path": "/p", "error": "e"}],
    "notRegistering": "sandboxed",
    "policies": [{"browser": "edge", "name": "Microsoft Edge", "policy": "ExtensionInstallBlocklist",
                  "effect": "blocks_extension", "detail": "blocked by your admin"}],
    "stopped": true,
    "sessions": [{"instance": "i1", "session": "s1", "label": "Claude", "tabs": 2, "driving": true}],
    "unknown": {"ignored": true}})");

  // The values are positional, so they have to follow the declaration order of the fields.
  // Reordering members of the same type would change their meaning here without a compile error.
  const Status expected{
      true,
      "port busy",
      {"hcdkbnopalfmgeijhkpbacndfegolmip"},
      {{"i1", Status::ExtensionInfo{"x", "1.4.0"}, {"Google Chrome", "126.0"}, "2025-03-07T09:00:00Z"}},
      Status::Refusal{"2025-03-07T08:00:00.5Z", "origin", "not allowed", Status::BrowserInfo{"Brave", std::nullopt}},
      {{"chrome", "Google Chrome", Status::ManifestState::registered, "/p", "e"}},
      "sandboxed",
      {{"edge", "Microsoft Edge", "ExtensionInstallBlocklist", Status::PolicyEffect::blocksExtension,
        "blocked by your admin"}},
      true,
      {{"i1", "s1", "Claude", 2, true}},
  };
  EXPECT_EQ(status, expected);
  // Dates are kept as the strings that were sent and parsed on request. The refusal's date checks
  // that a fraction of a second survives.
  EXPECT_EQ(status.connected[0].connectedSince(), ISO8601::parse("2025-03-07T09:00:00Z"));
  EXPECT_EQ(status.lastRefusal->date(), ISO8601::parse("2025-03-07T08:00:00.5Z"));
}

TEST(BrowserExtensionStatus, WhatCannotBeReadTakesItsDefault) {
  // A number, a string, an array and an empty object all read as a default report, without a
  // throw.
  for (const json& value : {json(1), json("listening"), json::array({true}), json::object()}) {
    const Status status = Status::fromJSON(value);
    EXPECT_EQ(status, Status{}) << value.dump();
    // Having no state means there is nothing to say about the extension, which callers have to
    // tell apart from states such as noBrowser.
    EXPECT_EQ(status.state(), std::nullopt);
  }

  // There is no conversion between kinds: 1 is not taken as true, nor "yes" as stopped. The
  // refusal has a code but lacks its other parts, so it is dropped as a whole instead of being
  // kept half filled.
  const Status wrongKinds = read(R"({"listening": 1, "error": 5, "allowedIds": "x", "connected": {"a": 1},
    "lastRefusal": {"code": "c"}, "notRegistering": false, "stopped": "yes", "manifests": null})");
  EXPECT_EQ(wrongKinds, Status{});
}

TEST(BrowserExtensionStatus, ListsDropWhatTheyCannotRead) {
  const Status status = read(R"({
    "connected": [{"browser": {"name": "Google Chrome"}}, {"instance": "only"}, 3,
                  {"browser": {"version": "1"}}, {"browser": {"name": "Edge"}, "extension": {"version": "2.0"}},
                  {"browser": {"name": "Brave"}, "extension": "x", "instance": 4, "connectedAt": 5}],
    "manifests": [{"browser": "chrome"}, {"name": "Nameless"}, {"browser": "edge", "state": "Registered"},
                  {"browser": "brave", "state": 1, "name": 2}],
    "policies": [{"browser": "chrome", "effect": "blocks_host"}, {"browser": "edge", "detail": "d", "effect": "new"},
                 {"browser": "brave", "detail": "d", "effect": "user_hosts_off", "policy": 3}],
    "sessions": [{"session": "s", "tabs": "3", "driving": "true", "label": null}, {"label": "no session"},
                 {"session": "t", "tabs": 4.0}],
    "allowedIds": ["a", null, "b", {"id": "c"}]})");

  // Three of the six entries survive. A connection needs a browser with a name, so the one with
  // just an instance, the bare 3 and the one with just a version are dropped.
  ASSERT_EQ(status.connected.size(), 3u);
  // A missing instance becomes empty text, while a missing extension, version or date stays unset.
  EXPECT_EQ(status.connected[0], (Status::Connection{"", std::nullopt, {"Google Chrome", std::nullopt}, std::nullopt}));
  EXPECT_EQ(status.connected[1].extensionInfo, std::nullopt);  // "extension" without an id
  // Optional parts of the wrong kind fall away one by one, and the entry itself is kept because
  // its browser can be read.
  EXPECT_EQ(status.connected[2], (Status::Connection{"", std::nullopt, {"Brave", std::nullopt}, std::nullopt}));

  // A manifest needs its browser key, so "Nameless" is dropped. A missing or unreadable name is
  // replaced by that key. States are matched with exact case, so "Registered" becomes other, as
  // does the number 1.
  EXPECT_EQ(status.manifests, (std::vector<Status::Manifest>{
                                  {"chrome", "chrome", Status::ManifestState::other, std::nullopt, std::nullopt},
                                  {"edge", "edge", Status::ManifestState::other, std::nullopt, std::nullopt},
                                  {"brave", "brave", Status::ManifestState::other, std::nullopt, std::nullopt},
                              }));
  // A policy needs a detail, so the Chrome entry is dropped although its effect is known. The
  // unknown effect "new" is kept as other, and the numeric policy name turns into empty text.
  EXPECT_EQ(status.policies, (std::vector<Status::Policy>{
                                 {"edge", "edge", "", Status::PolicyEffect::other, "d"},
                                 {"brave", "brave", "", Status::PolicyEffect::userHostsOff, "d"},
                             }));
  // The string "3" is not a tab count and gives 0, while the number 4.0 is accepted as 4. The
  // string "true" does not count as driving, and the entry without a session id is dropped.
  EXPECT_EQ(status.sessions, (std::vector<Status::AgentSession>{{"", "s", "", 0, false}, {"", "t", "", 4, false}}));
  EXPECT_EQ(status.allowedIds, (std::vector<std::string>{"a", "b"}));
}

TEST(BrowserExtensionStatus, RawValueTables) {
  using MS = Status::ManifestState;
  using PE = Status::PolicyEffect;
  // Unknown text maps to other instead of failing, so a report with a state this table lacks can
  // still be read. Upper-case REMOVED is such a text.
  const std::tuple<const char*, MS, const char*> states[] = {
      {"registered", MS::registered, "Registered"}, {"failed", MS::failed, "Not registered"},
      {"removed", MS::removed, "Removed"},          {"other", MS::other, "Unknown"},
      {"REMOVED", MS::other, "Unknown"},
  };
  for (const auto& [raw, state, title] : states) {
    EXPECT_EQ(MS(std::string_view(raw)), state) << raw;
    EXPECT_EQ(MS(state).title(), title) << raw;
  }
  EXPECT_EQ(MS(MS::failed).rawValue(), "failed");

  // The flag tells whether an effect keeps the extension from connecting. Blocking the debugger
  // does not, and neither does an effect that is not recognized, such as the spelling with
  // hyphens.
  const std::tuple<const char*, PE, bool> effects[] = {
      {"blocks_extension", PE::blocksExtension, true}, {"blocks_host", PE::blocksHost, true},
      {"user_hosts_off", PE::userHostsOff, true},      {"blocks_debugger", PE::blocksDebugger, false},
      {"other", PE::other, false},                     {"blocks-extension", PE::other, false},
  };
  for (const auto& [raw, effect, stops] : effects) {
    EXPECT_EQ(PE(std::string_view(raw)), effect) << raw;
    EXPECT_EQ(PE(effect).stopsTheLink(), stops) << raw;
  }
  EXPECT_EQ(PE(PE::userHostsOff).rawValue(), "user_hosts_off");
}

// A report listening for the released extension, with `more` merged in.
Status listeningWith(const char* more) {
  // Listening and one allowed id are the least a report needs to have a state, apart from the
  // error case, so the cases add just what sets them apart.
  json value = json::parse(R"({"listening": true, "allowedIds": ["hcdkbnopalfmgeijhkpbacndfegolmip"]})");
  value.update(json::parse(more));
  return Status::fromJSON(value);
}

TEST(BrowserExtensionStatus, StatesAndWords) {
  // The path and error are left unset to equal what the JSON cases parse to, since those omit both
  // keys.
  const Status::Manifest chrome{"chrome", "Google Chrome", Status::ManifestState::registered, {}, {}};
  struct Case {
    const char* name;
    Status status;
    // Empty when the report gives no state. The word of such a case is not compared.
    std::optional<State> state;
    const char* word;
  };
  // The rows show the precedence. An error while not listening comes first, then connections,
  // which win even when notRegistering is set, then notRegistering, which wins over registered
  // manifests. Registered manifests wait unless a policy on the same browser stops the link: with
  // Chrome blocked and Edge free, Edge alone waits, and with nobody left the state is blocked. A
  // removed manifest counts as no browser, a failed one as blocked. Chrome, Edge and Chrome give
  // two names but 3 profiles.
  const Case cases[] = {
      {"not listening, error", read(R"({"listening": false, "error": "port busy"})"), State::notListening("port busy"),
       "Not taking connections"},
      {"not listening", read(R"({"listening": false, "allowedIds": ["a"]})"), std::nullopt, ""},
      {"nothing allowed", read(R"({"listening": true, "connected": [{"browser": {"name": "Google Chrome"}}]})"),
       std::nullopt, ""},
      {"three profiles",
       listeningWith(R"({"connected": [{"browser": {"name": "Google Chrome"}}, {"browser": {"name": "Microsoft Edge"}},
                                       {"browser": {"name": "Google Chrome"}}], "notRegistering": "x"})"),
       State::connected({"Chrome", "Edge"}, 3), "Connected to Chrome, Edge (3 profiles)"},
      {"one profile", listeningWith(R"({"connected": [{"browser": {"name": "Google Chrome"}}]})"),
       State::connected({"Chrome"}, 1), "Connected to Chrome"},
      {"two profiles of one", listeningWith(R"({"connected": [{"browser": {"name": "Brave"}}, {"browser": {"name": "Brave"}}]})"),
       State::connected({"Brave"}, 2), "Connected to Brave (2 profiles)"},
      {"not registering", listeningWith(R"({"notRegistering": "sandboxed", "manifests": [
                                             {"browser": "chrome", "name": "Google Chrome", "state": "registered"}]})"),
       State::notRegistering("sandboxed"), "Not registered"},
      {"waiting", listeningWith(R"({"manifests": [
                                  {"browser": "chrome", "name": "Google Chrome", "state": "registered"}]})"),
       State::waiting({chrome}), "Waiting for Chrome"},
      {"waiting, debugger policy", listeningWith(R"({"manifests": [
                                     {"browser": "chrome", "name": "Google Chrome", "state": "registered"}],
                                     "policies": [{"browser": "chrome", "effect": "blocks_debugger", "detail": "d"}]})"),
       State::waiting({chrome}), "Waiting for Chrome"},
      {"blocked by policy", listeningWith(R"({"manifests": [
                              {"browser": "chrome", "name": "Google Chrome", "state": "registered"}],
                              "policies": [{"browser": "chrome", "effect": "blocks_extension", "detail": "d"}]})"),
       State::blocked(), "Blocked by policy"},
      {"policy on another browser", listeningWith(R"({"manifests": [
                                      {"browser": "chrome", "name": "Google Chrome", "state": "registered"}],
                                      "policies": [{"browser": "brave", "effect": "user_hosts_off", "detail": "d"}]})"),
       State::waiting({chrome}), "Waiting for Chrome"},
      {"only the stopped browser waits", listeningWith(R"({"manifests": [
                                      {"browser": "chrome", "name": "Google Chrome", "state": "registered"},
                                      {"browser": "edge", "name": "Microsoft Edge", "state": "registered"}],
                                      "policies": [{"browser": "chrome", "effect": "blocks_host", "detail": "d"}]})"),
       State::waiting({{"edge", "Microsoft Edge", Status::ManifestState::registered, {}, {}}}), "Waiting for Edge"},
      {"only removed", listeningWith(R"({"manifests": [{"browser": "chrome", "state": "removed"}]})"),
       State::noBrowser(), "No browser found"},
      {"no manifest", listeningWith("{}"), State::noBrowser(), "No browser found"},
      {"only failed", listeningWith(R"({"manifests": [{"browser": "chrome", "state": "failed"}]})"), State::blocked(),
       "Blocked by policy"},
  };
  for (const Case& c : cases) {
    // The description is asked for after checking that there is a state, so a mismatch with an
    // empty one prints "none" instead of reading an empty optional.
    EXPECT_EQ(c.status.state(), c.state) << c.name << ": " << (c.status.state() ? c.status.state()->description() : "none");
    if (c.state) {
      EXPECT_EQ(c.state->word(), c.word) << c.name;
    }
  }
  // The wording falls back to Chrome when there is no manifest to take a name from.
  EXPECT_EQ(State::waiting({}).word(), "Waiting for Chrome");
  EXPECT_EQ(State::notListening("e").description(), "notListening(e)");
}

TEST(BrowserExtensionStatus, TroubleSettingsAndDeveloperBuild) {
  EXPECT_FALSE(listeningWith("{}").hasTrouble());
  EXPECT_TRUE(read(R"({"error": "e"})").hasTrouble());
  // Being present is enough: an empty notRegistering reason still counts as trouble.
  EXPECT_TRUE(read(R"({"notRegistering": ""})").hasTrouble());
  // The effect is missing here and reads as other, so a policy is trouble even when it does not
  // stop the link.
  EXPECT_TRUE(read(R"({"policies": [{"browser": "chrome", "detail": "d"}]})").hasTrouble());
  EXPECT_TRUE(read(R"({"manifests": [{"browser": "chrome", "state": "failed"}]})").hasTrouble());
  // A removed manifest is a normal outcome, unlike a failed one.
  EXPECT_FALSE(read(R"({"manifests": [{"browser": "chrome", "state": "removed"}]})").hasTrouble());

  EXPECT_FALSE(Status{}.showsInSettings());
  EXPECT_TRUE(read(R"({"allowedIds": ["a"]})").showsInSettings());
  // This report allows no id and so has no state, yet a live connection is enough to show the
  // section.
  EXPECT_TRUE(read(R"({"connected": [{"browser": {"name": "Brave"}}]})").showsInSettings());
  EXPECT_TRUE(read(R"({"error": "e"})").showsInSettings());

  EXPECT_FALSE(listeningWith("{}").trustsDeveloperBuild());
  // The developer id may stand anywhere in the list, but its case has to match exactly, as the
  // next check shows.
  EXPECT_TRUE(read(R"({"allowedIds": ["a", "mokfajdpbnhecglikmpoadbfjhengckl"]})").trustsDeveloperBuild());
  EXPECT_FALSE(read(R"({"allowedIds": ["MOKFAJDPBNHECGLIKMPOADBFJHENGCKL"]})").trustsDeveloperBuild());
}

TEST(BrowserExtensionStatus, LabelsAndLines) {
  // The vendor prefix is removed and the first non-empty piece between dots is added, so
  // "126.0.6478.127" gives 126 and ".5" gives 5. The piece has to consist of ASCII digits:
  // "beta-126" and the full-width digits leave the name alone, as does a version made of dots.
  const std::pair<Status::BrowserInfo, const char*> labels[] = {
      {{"Google Chrome", "126.0.6478.127"}, "Chrome 126"},
      {{"Google Chrome", std::nullopt}, "Chrome"},
      {{"Google Chrome", "beta-126"}, "Chrome"},
      {{"Google Chrome", "\uFF11\uFF12\uFF16.0"}, "Chrome"},  // full-width digits
      {{"Google Chrome", ".5"}, "Chrome 5"},
      {{"Google Chrome", "..."}, "Chrome"},
      {{"Microsoft Edge", "127"}, "Edge 127"},
  };
  for (const auto& [browser, label] : labels) EXPECT_EQ(browser.label(), label) << browser.version.value_or("-");

  // The browser is fixed and the instance empty, so the line can vary with the extension's id and
  // version alone.
  auto line = [](std::optional<Status::ExtensionInfo> info) {
    return Status::Connection{"", std::move(info), {"Google Chrome", std::nullopt}, std::nullopt}.extensionLine();
  };
  EXPECT_EQ(line(std::nullopt), "Vabe extension");
  EXPECT_EQ(line(Status::ExtensionInfo{"hcdkbnopalfmgeijhkpbacndfegolmip", "1.4.0"}), "Vabe extension 1.4.0");
  EXPECT_EQ(line(Status::ExtensionInfo{"hcdkbnopalfmgeijhkpbacndfegolmip", std::nullopt}), "Vabe extension");
  // The id decides the part in brackets: none for the released extension, one wording for the
  // developer build and another for an id that is neither. The version is added on its own and may
  // be missing.
  EXPECT_EQ(line(Status::ExtensionInfo{"mokfajdpbnhecglikmpoadbfjhengckl", std::nullopt}),
            "Vabe extension (Developer build)");
  EXPECT_EQ(line(Status::ExtensionInfo{"other", "2.0"}), "Vabe extension 2.0 (From vabe.json)");

  // An empty label is replaced by a general name, so sentences built from it still have a subject.
  EXPECT_EQ((Status::AgentSession{"i", "s", "", 0, false}.name()), "An agent");
  EXPECT_EQ((Status::AgentSession{"i", "s", "Claude", 0, false}.name()), "Claude");

  Status::Connection connection{"", std::nullopt, {"Brave", std::nullopt}, "yesterday"};
  // Text that is not a date gives no value, while the raw string stays in the field.
  EXPECT_EQ(connection.connectedSince(), std::nullopt);
  connection.connectedAt = "2025-03-07T09:00:00+01:00";
  // The offset is applied: 09:00 at +01:00 is the same instant as 08:00 UTC.
  EXPECT_EQ(connection.connectedSince(), ISO8601::parse("2025-03-07T08:00:00Z"));
}

TEST(BrowserExtensionStatus, BrowserOfASession) {
  const Status status = read(R"({"connected": [{"instance": "a", "browser": {"name": "Brave"}},
                                              {"instance": "b", "browser": {"name": "Google Chrome"}},
                                              {"instance": "b", "browser": {"name": "Microsoft Edge"}}]})");
  // Two connections share the instance b, and the first in the report's order is returned, so
  // Chrome and not Edge.
  EXPECT_EQ(status.browserOf({"b", "s", "", 0, true}), (Status::BrowserInfo{"Google Chrome", std::nullopt}));
  // Instances are compared exactly, so "B" does not find "b" and the caller gets nullopt.
  EXPECT_EQ(status.browserOf({"B", "s", "", 0, true}), std::nullopt);
}

}  // namespace
}  // namespace VabeKit
