/*
 * Checks how BrowserRow::of merges a provider's status, the browser extension's report, a store
 * listing and the default browser's bundle id into one settings row. The provider is consulted
 * first: a missing, disabled, limited or starting one settles the row before the report's
 * connections matter. After that the report's state picks the text, and the listing, the allowed
 * ids and the default browser pick the hint and the action. The helpers build a provider and a
 * report with sound defaults, so a case spells out just the part that changes its row.
 */
#include "VabeKit/daemon/BrowserExtensionRow.h"

#include <gtest/gtest.h>

namespace VabeKit {
namespace {

using nlohmann::json;
using Status = BrowserExtensionStatus;
using Action = BrowserRow::Action;
using Session = Status::AgentSession;

// The single character U+2026 in UTF-8, not three dots. Being a plain pointer, it has to be joined
// to a std::string in the expectations below.
const char* ellipsis = "\xE2\x80\xA6";

// The defaults describe a working provider with 3 tools, a number that shows up again as the row's
// text "3". Cases that need a limit or a fix set it on the returned value.
DaemonStatus::Provider provider(std::string state, std::optional<std::string> detail = "Chrome bridge",
                                std::int64_t tools = 3) {
  return {"browser", std::move(state), std::move(detail), tools, std::nullopt, std::nullopt};
}

// A report that listens for the released extension, with `more` merged in.
Status report(const char* more = "{}") {
  // The allowed id matters as much as the listening flag, because a report that listens but allows
  // no id has no state.
  json value = json::parse(R"({"listening": true, "allowedIds": ["hcdkbnopalfmgeijhkpbacndfegolmip"]})");
  // update() replaces whole top-level keys, so an allowedIds in `more` takes the place of the
  // released id and is not added to it.
  value.update(json::parse(more));
  return Status::fromJSON(value);
}

const char* chromeConnected = R"({"connected": [{"instance": "c", "browser": {"name": "Google Chrome"}}]})";
const char* chromeWaiting = R"({"manifests": [{"browser": "chrome", "name": "Google Chrome", "state": "registered"}]})";
// The order counts: Chrome comes first and is the browser named when the default browser does not
// decide.
const char* chromeThenEdgeWaiting = R"({"manifests": [
    {"browser": "chrome", "name": "Google Chrome", "state": "registered"},
    {"browser": "edge", "name": "Microsoft Edge", "state": "registered"}]})";

platform::URL storeListing() { return *VabeExtension::listing(std::nullopt); }

TEST(BrowserRow, ActionTitles) {
  EXPECT_EQ(Action::fix(ProviderFix::browserResume()).title(), "Resume");
  EXPECT_EQ(Action::fix(ProviderFix::roots()).title(), std::string("Choose Folders") + ellipsis);
  EXPECT_EQ(Action::fix(ProviderFix::permission(ProviderFix::Grant::accessibility)).title(), "Open System Settings");
  EXPECT_EQ(Action::addExtension(storeListing(), "Chrome", std::nullopt).title(), std::string("Add to Chrome") + ellipsis);
  // The title shows the page's address and not the browser's name, which is passed separately.
  EXPECT_EQ(Action::copyExtensionsPage("edge://extensions", "Edge").title(), "Copy edge://extensions");
  EXPECT_EQ(Action::showAgentWindow({}).title(), std::string("Show agent window") + ellipsis);
  EXPECT_EQ(Action::showAgentWindow({}).kind(), Action::Kind::showAgentWindow);
}

TEST(BrowserRow, ProviderAloneOrStopped) {
  // The values are, in order, the trailing text, the detail, a flag, the hint and the action.
  const BrowserRow empty{"", std::nullopt, false, std::nullopt, std::nullopt};
  // Without a provider the row stays empty, even though the report has a live connection and a
  // listing is at hand.
  EXPECT_EQ(BrowserRow::of(std::nullopt, report(chromeConnected), storeListing(), std::nullopt), empty);

  const BrowserRow stopped{"Stopped", "Chrome bridge", false, "Agents can't use this browser until you resume.",
                           Action::fix(ProviderFix::browserResume())};
  // Stopped wins over both the ready provider and the error in the same report, and its action is
  // the way to resume.
  EXPECT_EQ(BrowserRow::of(provider("ready"), report(R"({"stopped": true, "error": "x"})"), std::nullopt, std::nullopt),
            stopped);
  // A disabled provider in turn wins over stopped, so no resume button appears.
  EXPECT_EQ(BrowserRow::of(provider("disabled"), report(R"({"stopped": true})"), std::nullopt, std::nullopt), empty);

  auto limited = provider("ready");
  limited.limit = ProviderLimit::osBlocked;
  limited.fix = ProviderFix::permission(ProviderFix::Grant::accessibility);
  // A limit set by the system outranks the live connection, and the provider's own fix becomes the
  // action.
  EXPECT_EQ(BrowserRow::of(limited, report(chromeConnected), std::nullopt, std::nullopt),
            (BrowserRow{"blocked by macOS", "Chrome bridge", true, std::nullopt,
                        Action::fix(ProviderFix::permission(ProviderFix::Grant::accessibility))}));

  // A starting provider shows its own row whatever the report says.
  EXPECT_EQ(BrowserRow::of(provider("starting"), report(chromeConnected), std::nullopt, std::nullopt),
            (BrowserRow{std::string("starting") + ellipsis, "Chrome bridge", false, std::nullopt, std::nullopt}));
  // So does a provider without a report, or with a report that has no state.
  auto fixable = provider("ready");
  fixable.fix = ProviderFix::roots();
  const BrowserRow own{"3", "Chrome bridge", false, std::nullopt, Action::fix(ProviderFix::roots())};
  EXPECT_EQ(BrowserRow::of(fixable, std::nullopt, std::nullopt, std::nullopt), own);
  // This report listens but allows no id, so it has no state and the row falls back to the
  // provider's tool count and fix.
  EXPECT_EQ(BrowserRow::of(fixable, Status::fromJSON(json::parse(R"({"listening": true})")), std::nullopt, std::nullopt),
            own);
}

TEST(BrowserRow, Connected) {
  auto fixable = provider("ready");
  fixable.fix = ProviderFix::roots();
  // Once connected, neither the provider's fix nor the store listing leads to an action.
  EXPECT_EQ(BrowserRow::of(fixable, report(chromeConnected), storeListing(), std::nullopt),
            (BrowserRow{"Connected to Chrome", "Chrome bridge", false, std::nullopt, std::nullopt}));

  // Session s2 has no driving flag, which reads as false, so it must be missing from both the hint
  // and the action. The policy sits on a browser that is not connected and leaves the text alone.
  const Status driven = report(R"({"connected": [{"instance": "c", "browser": {"name": "Google Chrome"}}],
    "sessions": [{"instance": "c", "session": "s1", "driving": true}, {"instance": "c", "session": "s2"}],
    "policies": [{"browser": "edge", "detail": "d", "effect": "blocks_debugger"}]})");
  // The label and tab count are absent from the report, so they are expected as empty text and 0.
  const Session driving{"c", "s1", "", 0, true};
  EXPECT_EQ(BrowserRow::of(provider("ready"), driven, std::nullopt, std::nullopt),
            (BrowserRow{"Connected to Chrome", "Chrome bridge", true, "An agent is using Chrome.",
                        Action::showAgentWindow({driving})}));

  // An unavailable provider with a connection keeps its own row.
  EXPECT_EQ(BrowserRow::of(provider("unavailable", "port busy"), report(chromeConnected), std::nullopt, std::nullopt),
            (BrowserRow{"", "port busy", true, std::nullopt, std::nullopt}));
}

TEST(BrowserRow, DrivingHints) {
  const Status status = report(R"({"connected": [
    {"instance": "c", "browser": {"name": "Google Chrome"}}, {"instance": "e", "browser": {"name": "Microsoft Edge"}},
    {"instance": "b", "browser": {"name": "Brave"}}]})");
  // Agents are counted by session but browsers are listed once: two sessions on instance c give "2
  // agents are using Chrome." The browsers follow the order of the sessions, with "and" before the
  // last. An instance that matches no connection is called "the browser". A lone session is named
  // by its label, or "An agent" when that is empty, and an empty list still gives a sentence.
  const std::pair<std::vector<Session>, const char*> cases[] = {
      {{{"c", "1", "", 0, true}, {"e", "2", "", 0, true}, {"b", "3", "", 0, true}},
       "3 agents are using Chrome, Edge and Brave."},
      {{{"c", "1", "", 0, true}, {"c", "2", "", 0, true}}, "2 agents are using Chrome."},
      {{{"c", "1", "", 0, true}, {"b", "2", "", 0, true}}, "2 agents are using Chrome and Brave."},
      {{{"gone", "1", "Claude", 0, true}}, "Claude is using the browser."},
      {{{"c", "1", "", 0, true}}, "An agent is using Chrome."},
      {{{"gone", "1", "", 0, true}, {"c", "2", "", 0, true}}, "2 agents are using the browser and Chrome."},
      {{}, "0 agents are using the browser."},
  };
  for (const auto& [sessions, hint] : cases) EXPECT_EQ(drivingHint(sessions, status), hint);
}

TEST(BrowserRow, Waiting) {
  const std::string addHint = "Add the Vabe extension to Chrome, then it connects on its own.";
  const std::string developerHint =
      "Developer build: open chrome://extensions in Chrome, turn on Developer mode, then Load unpacked "
      "apps/vabe-chrome/dist (after bun run build).";
  const auto listing = storeListing();

  // With no default browser given, the first waiting manifest is used. The bundle id in the action
  // follows from its "chrome" key, as the report itself holds none.
  const BrowserRow withListing = BrowserRow::of(provider("ready"), report(chromeWaiting), listing, std::nullopt);
  EXPECT_EQ(withListing, (BrowserRow{"Waiting for Chrome", "Chrome bridge", false, addHint,
                                     Action::addExtension(listing, "Chrome", "com.google.Chrome")}));
  EXPECT_EQ(withListing.action->title(), std::string("Add to Chrome") + ellipsis);

  json developer = json::parse(chromeWaiting);
  // The braces make an array of one id. A bare string would be read as no ids at all and leave the
  // report without a state.
  developer["allowedIds"] = {"mokfajdpbnhecglikmpoadbfjhengckl"};
  const Status developerReport = report(developer.dump().c_str());
  // Without a listing, an allowed developer id switches the hint to the manual steps and offers
  // the address of the extensions page to copy.
  EXPECT_EQ(BrowserRow::of(provider("ready"), developerReport, std::nullopt, std::nullopt),
            (BrowserRow{"Waiting for Chrome", "Chrome bridge", false, developerHint,
                        Action::copyExtensionsPage("chrome://extensions", "Chrome")}));
  // A listing wins over the developer build.
  EXPECT_EQ(BrowserRow::of(provider("ready"), developerReport, listing, std::nullopt).hint, addHint);
  // With the released id and no listing there is nowhere to send the user, so the hint stays but
  // has no action.
  EXPECT_EQ(BrowserRow::of(provider("ready"), report(chromeWaiting), std::nullopt, std::nullopt),
            (BrowserRow{"Waiting for Chrome", "Chrome bridge", false, addHint, std::nullopt}));
}

TEST(BrowserRow, WaitingNamesTheDefaultBrowser) {
  const auto listing = storeListing();
  const Status both = report(chromeThenEdgeWaiting);
  // Edge is second in the manifests but is the default browser, so it is named in the text, the
  // hint and the action alike.
  EXPECT_EQ(BrowserRow::of(provider("ready"), both, listing, "com.microsoft.edgemac"),
            (BrowserRow{"Waiting for Edge", "Chrome bridge", false,
                        "Add the Vabe extension to Edge, then it connects on its own.",
                        Action::addExtension(listing, "Edge", "com.microsoft.edgemac")}));
  // Bundle ids are compared without regard to case.
  EXPECT_EQ(BrowserRow::of(provider("ready"), both, listing, "COM.MICROSOFT.EDGEMAC").trailingText, "Waiting for Edge");
  // Safari and Brave have no manifest in this report. A default browser that is not among the
  // waiting ones is ignored, and the first manifest is named.
  EXPECT_EQ(BrowserRow::of(provider("ready"), both, listing, "com.apple.Safari").trailingText, "Waiting for Chrome");
  EXPECT_EQ(BrowserRow::of(provider("ready"), both, listing, "com.brave.Browser").trailingText, "Waiting for Chrome");
  EXPECT_EQ(BrowserRow::of(provider("ready"), both, listing, std::nullopt).trailingText, "Waiting for Chrome");

  json developer = json::parse(chromeThenEdgeWaiting);
  developer["allowedIds"] = {"mokfajdpbnhecglikmpoadbfjhengckl"};
  EXPECT_EQ(BrowserRow::of(provider("ready"), report(developer.dump().c_str()), std::nullopt, "com.microsoft.edgemac")
                .action,
            Action::copyExtensionsPage("edge://extensions", "Edge"));

  // A browser outside the table: its own short name, Chrome's page, no bundle id.
  json outside = json::parse(R"({"manifests": [{"browser": "arc", "name": " Google Arc", "state": "registered"}],
                                 "allowedIds": ["mokfajdpbnhecglikmpoadbfjhengckl"]})");
  const Status arc = report(outside.dump().c_str());
  // The leading space and the "Google" prefix are removed from " Google Arc" to give "Arc". With
  // no known bundle id, the action carries nullopt where Chrome and Edge carry theirs.
  EXPECT_EQ(BrowserRow::of(provider("ready"), arc, listing, std::nullopt),
            (BrowserRow{"Waiting for Arc", "Chrome bridge", false,
                        "Add the Vabe extension to Arc, then it connects on its own.",
                        Action::addExtension(listing, "Arc", std::nullopt)}));
  // The page address falls back to Chrome's, while the name passed with it stays "Arc".
  EXPECT_EQ(BrowserRow::of(provider("ready"), arc, std::nullopt, std::nullopt).action,
            Action::copyExtensionsPage("chrome://extensions", "Arc"));
}

TEST(BrowserRow, OtherStates) {
  // The listing is supplied but goes unused, since there is no browser yet to add the extension
  // to.
  EXPECT_EQ(BrowserRow::of(provider("ready"), report("{}"), storeListing(), std::nullopt),
            (BrowserRow{"No browser found", "Chrome bridge", false,
                        "Install Google Chrome, then add the Vabe extension to it.", std::nullopt}));
  EXPECT_EQ(BrowserRow::of(provider("ready"), report(R"({"notRegistering": "sandboxed"})"), storeListing(), std::nullopt),
            (BrowserRow{"Not registered", "Chrome bridge", true, std::nullopt, std::nullopt}));
  // A manifest that failed to register is reported as a policy block, even when the report lists
  // no policy.
  EXPECT_EQ(BrowserRow::of(provider("ready"), report(R"({"manifests": [{"browser": "chrome", "state": "failed"}]})"),
                           storeListing(), std::nullopt),
            (BrowserRow{"Blocked by policy", "Chrome bridge", true, std::nullopt, std::nullopt}));

  // Unavailable without connections: the detail shows only when there is trouble.
  EXPECT_EQ(BrowserRow::of(provider("unavailable", "port busy"),
                           Status::fromJSON(json::parse(R"({"listening": false, "error": "port busy"})")),
                           std::nullopt, std::nullopt),
            (BrowserRow{"Not taking connections", "port busy", true, std::nullopt, std::nullopt}));
  // The provider has a detail, "port busy", but the report shows no trouble, so the detail is
  // dropped. The text comes from the report, not from the provider's unavailable state.
  EXPECT_EQ(BrowserRow::of(provider("unavailable", "port busy"), report("{}"), std::nullopt, std::nullopt),
            (BrowserRow{"No browser found", std::nullopt, false,
                        "Install Google Chrome, then add the Vabe extension to it.", std::nullopt}));
  // A ready ssh-like quiet detail: the provider's detail text decides.
  EXPECT_EQ(BrowserRow::of(provider("ready", ""), report(chromeConnected), std::nullopt, std::nullopt).detail,
            std::nullopt);
}

}  // namespace
}  // namespace VabeKit
