/*
 * Builds the settings row of the browser provider by laying the extension report over the
 * provider's own row. BrowserRow::of settles the cases in order: a stop by the user first, then
 * the provider's plain row when the report has nothing to add, and only then a row shaped by the
 * report's state. While the bridge waits, one registration is chosen and its browser supplies the
 * name, the hint and the button. While agents drive, the same list of sessions feeds both the hint
 * sentence and the button's payload.
 */
#include "VabeKit/daemon/BrowserExtensionRow.h"

#include <algorithm>

namespace VabeKit {

namespace {

using Status = BrowserExtensionStatus;
using State = Status::State;

BrowserRow rowOf(std::string trailingText, std::optional<std::string> detail, bool warning,
                 std::optional<std::string> hint = std::nullopt, std::optional<BrowserRow::Action> action = std::nullopt) {
  return {std::move(trailingText), std::move(detail), warning, std::move(hint), std::move(action)};
}

// The registration to point the user at: the default browser's when it waits,
// else the first.
const Status::Manifest& chosenManifest(const std::vector<Status::Manifest>& waiting,
                                       const std::optional<std::string>& defaultBrowser) {
  // The default browser comes as a bundle id but registrations carry table keys, so the browser
  // table translates. A default browser that is unknown to the table or not waiting falls through
  // to the first registration.
  if (defaultBrowser) {
    if (auto browser = ChromiumBrowser::withBundleId(*defaultBrowser)) {
      auto match = std::find_if(waiting.begin(), waiting.end(),
                                [&](const Status::Manifest& manifest) { return manifest.browser == browser->key; });
      if (match != waiting.end()) return *match;
    }
  }
  // Needs a non-empty list, which waitingRow checks before calling. The result refers into
  // `waiting`, so it lives only as long as that list.
  return waiting.front();
}

BrowserRow waitingRow(const State& state, const Status& status, std::optional<std::string> detail, bool warning,
                      const std::optional<platform::URL>& listing, const std::optional<std::string>& defaultBrowser) {
  // Keeps an empty list away from chosenManifest; the state's word is then "Waiting for Chrome".
  if (state.manifests().empty()) return rowOf(state.word(), std::move(detail), warning);
  const Status::Manifest& manifest = chosenManifest(state.manifests(), defaultBrowser);
  const std::string name = ChromiumBrowser::shortName(manifest.name);
  const auto browser = ChromiumBrowser::withKey(manifest.browser);
  const std::string page = browser ? browser->extensionsPage : "chrome://extensions";
  // A listing wins even when the developer build is allowed; the manual path is offered only
  // without one.
  const bool developerPath = status.trustsDeveloperBuild() && !listing;

  std::string hint = developerPath ? "Developer build: open " + page + " in " + name +
                                         ", turn on Developer mode, then Load unpacked apps/vabe-chrome/dist (after "
                                         "bun run build)."
                                   : "Add the Vabe extension to " + name + ", then it connects on its own.";
  // Stays empty when there is neither a listing nor an allowed developer build; the row then shows
  // its hint without a button.
  std::optional<BrowserRow::Action> action;
  if (listing) {
    action = BrowserRow::Action::addExtension(*listing, name,
                                              browser ? std::optional<std::string>(browser->bundleId) : std::nullopt);
  } else if (developerPath) {
    action = BrowserRow::Action::copyExtensionsPage(page, name);
  }
  // The trailing text names the chosen browser, which may not be the first one
  // the state's own word would name.
  return rowOf("Waiting for " + name, std::move(detail), warning, std::move(hint), std::move(action));
}

}  // namespace

// kind() is the variant's index cast to Kind, so Kind and the alternatives of Payload must keep
// the same order. If they drift apart, std::get throws std::bad_variant_access here and in
// description().
std::string BrowserRow::Action::title() const {
  switch (kind()) {
    case Kind::fix: return std::get<ProviderFix>(payload_).actionTitle();
    case Kind::addExtension: return "Add to " + std::get<AddExtension>(payload_).browser + "\u2026";
    case Kind::copyExtensionsPage: return "Copy " + std::get<CopyExtensionsPage>(payload_).page;
    case Kind::showAgentWindow: return "Show agent window\u2026";
  }
  return {};
}

std::string BrowserRow::Action::description() const {
  switch (kind()) {
    case Kind::fix: return "fix(" + std::get<ProviderFix>(payload_).description() + ")";
    case Kind::addExtension: {
      const auto& add = std::get<AddExtension>(payload_);
      return "addExtension(" + add.listing.absoluteString() + ", " + add.browser + ", " + add.bundleId.value_or("nil") +
             ")";
    }
    case Kind::copyExtensionsPage: {
      const auto& copy = std::get<CopyExtensionsPage>(payload_);
      return "copyExtensionsPage(" + copy.page + ", " + copy.browser + ")";
    }
    case Kind::showAgentWindow:
      return "showAgentWindow(" + std::to_string(std::get<ShowAgentWindow>(payload_).sessions.size()) + " sessions)";
  }
  return {};
}

BrowserRow BrowserRow::of(const std::optional<DaemonStatus::Provider>& provider,
                          const std::optional<BrowserExtensionStatus>& extensionStatus,
                          const std::optional<platform::URL>& listing, const std::optional<std::string>& defaultBrowser) {
  if (!provider) return rowOf("", std::nullopt, false);
  // A stop outranks the provider's limit, fix and state, except that a disabled provider keeps its
  // own row.
  if (provider->state != "disabled" && extensionStatus && extensionStatus->stopped) {
    return rowOf("Stopped", provider->detailText(), false, "Agents can't use this browser until you resume.",
                 Action::fix(ProviderFix::browserResume()));
  }

  BrowserRow base = rowOf(provider->trailingText(), provider->detailText(), provider->detailIsWarning(), std::nullopt,
                          provider->fix ? std::optional<Action>(Action::fix(*provider->fix)) : std::nullopt);
  if (provider->limit || !extensionStatus) return base;
  const Status& status = *extensionStatus;
  const auto state = status.state();
  if (!state) return base;

  // A ready provider keeps its detail line. An unavailable one with no connections keeps it only
  // when the report has trouble, so plain waiting shows the hint alone. Other combinations return
  // the provider's row.
  std::optional<std::string> detail;
  if (provider->state == "ready") {
    detail = provider->detailText();
  } else if (provider->state == "unavailable" && status.connected.empty()) {
    if (status.hasTrouble()) detail = provider->detailText();
  } else {
    return base;
  }

  // From here the report decides; the provider's own fix is not offered.
  const bool warning = status.hasTrouble();
  switch (state->kind()) {
    case State::Kind::connected: {
      std::vector<Status::AgentSession> driving;
      std::copy_if(status.sessions.begin(), status.sessions.end(), std::back_inserter(driving),
                   [](const Status::AgentSession& session) { return session.driving; });
      // Sessions that are open but not driving add neither a hint nor a button.
      if (driving.empty()) return rowOf(state->word(), std::move(detail), warning);
      // Built before `driving` is moved into the action below.
      std::string hint = drivingHint(driving, status);
      return rowOf(state->word(), std::move(detail), warning, std::move(hint),
                   Action::showAgentWindow(std::move(driving)));
    }
    case State::Kind::waiting: return waitingRow(*state, status, std::move(detail), warning, listing, defaultBrowser);
    case State::Kind::noBrowser:
      return rowOf("No browser found", std::move(detail), warning,
                   "Install Google Chrome, then add the Vabe extension to it.");
    // Each of these states arises from something hasTrouble() counts, so `warning` is true here
    // and the provider's detail has been kept.
    case State::Kind::notRegistering:
    case State::Kind::notListening:
    case State::Kind::blocked: return rowOf(state->word(), std::move(detail), warning);
  }
  return base;
}

std::string drivingHint(const std::vector<BrowserExtensionStatus::AgentSession>& sessions,
                        const BrowserExtensionStatus& status) {
  std::vector<std::string> names;
  for (const auto& session : sessions) {
    // Sessions without a matching connection share the name "the browser", which the duplicate
    // check then lists once.
    auto browser = status.browserOf(session);
    std::string name = browser ? ChromiumBrowser::shortName(browser->name) : "the browser";
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }

  std::string phrase;
  if (names.empty()) {
    phrase = "the browser";
  } else {
    // Joins all names but the last with commas: Chrome, Edge and Brave give "Chrome", then ",
    // Edge", and the lines below add " and Brave".
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
      if (i > 0) phrase += ", ";
      phrase += names[i];
    }
    if (names.size() > 1) phrase += " and ";
    phrase += names.back();
  }

  // The count is of sessions, not browsers: two in Chrome and one in Edge give "3 agents are using
  // Chrome and Edge."
  if (sessions.size() == 1) return sessions.front().name() + " is using " + phrase + ".";
  return std::to_string(sessions.size()) + " agents are using " + phrase + ".";
}

}  // namespace VabeKit
