/*
 * Reads the daemon's browser-extension report from JSON and reduces it to one state, a trouble
 * flag and short display texts. Reading works from the inside out: a nested record gives up when a
 * required key is unusable, and the report around it drops that element or leaves the member
 * empty. state() then weighs the members in a fixed order, so an earlier condition hides the later
 * ones. The trouble flag is computed apart from the state, which lets a working connection still
 * carry a warning. Connections and sessions are tied together only by their instance text.
 */
#include "VabeKit/daemon/BrowserExtensionStatus.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "VabeKit/JSONShape.h"
#include "VabeKit/model/DriveDigest.h"

namespace VabeKit {

namespace {

using json = nlohmann::json;

std::string textOr(const json& object, const std::string& key, std::string fallback) {
  return lenient<std::string>(object, key).value_or(std::move(fallback));
}

// Empty text does not count as digits. Comparing characters directly avoids the locale and the
// negative char values that std::isdigit cannot take.
bool isAsciiDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first piece of a dotted version that is not empty.
std::string_view majorVersion(std::string_view version) {
  // "126.0.6478.127" gives "126", ".126" also gives "126", and ".." gives an empty view. The
  // result points into the caller's text, which must outlive it.
  while (!version.empty()) {
    const auto dot = version.find('.');
    const std::string_view piece = version.substr(0, dot);
    if (!piece.empty()) return piece;
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return {};
}

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (const std::string& name : names) {
    // The separator depends on what has been written so far, so empty names at the front leave no
    // stray separator.
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

// Keeps the order of first appearance, which is the order the status word shows.
void addOnce(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

}  // namespace

// Nested records: a required key must hold a value of its kind (or the record
// cannot be read); every other key falls back to its default.

BrowserExtensionBrowserInfo BrowserExtensionBrowserInfo::fromJSON(const json& value) {
  return {required<std::string>(value, "name"), lenient<std::string>(value, "version")};
}

std::string BrowserExtensionBrowserInfo::label() const {
  std::string text = ChromiumBrowser::shortName(name);
  if (version) {
    const std::string_view major = majorVersion(*version);
    // A version such as "126beta.1" has the major piece "126beta", so the label is the short name
    // alone.
    if (isAsciiDigits(major)) {
      text += ' ';
      text += major;
    }
  }
  return text;
}

using Status = BrowserExtensionStatus;

Status::ExtensionInfo Status::ExtensionInfo::fromJSON(const json& value) {
  return {required<std::string>(value, "id"), lenient<std::string>(value, "version")};
}

Status::Connection Status::Connection::fromJSON(const json& value) {
  Connection connection;
  // The browser's own name is required in turn, so a connection without it cannot be read and is
  // left out of the report.
  connection.browser = BrowserInfo::fromJSON(requiredValue(value, "browser"));
  connection.instance = textOr(value, "instance", "");
  // An unreadable extension record leaves this empty but keeps the connection; extensionLine()
  // then stops at "Vabe extension".
  connection.extensionInfo = lenientRecord(value, "extension", ExtensionInfo::fromJSON);
  connection.connectedAt = lenient<std::string>(value, "connectedAt");
  return connection;
}

std::string Status::Connection::extensionLine() const {
  std::string line = "Vabe extension";
  if (!extensionInfo) return line;
  if (extensionInfo->version) line += " " + *extensionInfo->version;
  // The source is judged by the id alone, so an extension without a version still gets its note:
  // "Vabe extension (Developer build)".
  const VabeExtension::Source source = VabeExtension::sourceOf(extensionInfo->id);
  if (source != VabeExtension::Source::store) {
    line += " (";
    line += source.title();
    line += ")";
  }
  return line;
}

std::optional<platform::Date> Status::Connection::connectedSince() const {
  return connectedAt ? ISO8601::parse(*connectedAt) : std::nullopt;
}

Status::Refusal Status::Refusal::fromJSON(const json& value) {
  Refusal refusal;
  refusal.code = required<std::string>(value, "code");
  refusal.message = required<std::string>(value, "message");
  refusal.at = lenient<std::string>(value, "at");
  // Optional, so a refusal keeps its code and message even when the browser cannot be read.
  refusal.browser = lenientRecord(value, "browser", BrowserInfo::fromJSON);
  return refusal;
}

std::optional<platform::Date> Status::Refusal::date() const { return at ? ISO8601::parse(*at) : std::nullopt; }

namespace {

// Both lookups below fall back to the last row, so `other` must stay last. The array size must
// also match the rows: a spare row would be zero-filled, and unknown text would then read as
// `registered`.
constexpr std::array<std::pair<Status::ManifestState::Value, std::string_view>, 4> manifestStates{{
    {Status::ManifestState::registered, "registered"},
    {Status::ManifestState::failed, "failed"},
    {Status::ManifestState::removed, "removed"},
    {Status::ManifestState::other, "other"},
}};

// Has the same shape and the same rule for the last row as manifestStates; a spare row here would
// turn unknown effects into blocksExtension.
constexpr std::array<std::pair<Status::PolicyEffect::Value, std::string_view>, 5> policyEffects{{
    {Status::PolicyEffect::blocksExtension, "blocks_extension"},
    {Status::PolicyEffect::blocksHost, "blocks_host"},
    {Status::PolicyEffect::userHostsOff, "user_hosts_off"},
    {Status::PolicyEffect::blocksDebugger, "blocks_debugger"},
    {Status::PolicyEffect::other, "other"},
}};

// The case with `rawValue` in `table`, else its last case (`other`).
template <class Value, std::size_t N>
Value caseOrOther(const std::array<std::pair<Value, std::string_view>, N>& table, std::string_view rawValue) {
  for (const auto& [value, raw] : table) {
    if (raw == rawValue) return value;
  }
  return table.back().first;
}

// The fallback covers a value that has no row. Text that was read as `other` comes back as
// "other", not as the daemon sent it.
template <class Value, std::size_t N>
std::string_view rawValueOf(const std::array<std::pair<Value, std::string_view>, N>& table, Value value) {
  for (const auto& [candidate, raw] : table) {
    if (candidate == value) return raw;
  }
  return table.back().second;
}

}  // namespace

Status::ManifestState::ManifestState(std::string_view rawValue) noexcept
    : value_(caseOrOther(manifestStates, rawValue)) {}

std::string_view Status::ManifestState::rawValue() const noexcept { return rawValueOf(manifestStates, value_); }

std::string_view Status::ManifestState::title() const noexcept {
  switch (value_) {
    case registered: return "Registered";
    case failed: return "Not registered";
    case removed: return "Removed";
    case other: return "Unknown";
  }
  return "Unknown";
}

Status::PolicyEffect::PolicyEffect(std::string_view rawValue) noexcept : value_(caseOrOther(policyEffects, rawValue)) {}

std::string_view Status::PolicyEffect::rawValue() const noexcept { return rawValueOf(policyEffects, value_); }

// blocksDebugger and unknown effects do not stop the link: the browser can still be waited for,
// though hasTrouble() counts the policy.
bool Status::PolicyEffect::stopsTheLink() const noexcept {
  return value_ == blocksExtension || value_ == blocksHost || value_ == userHostsOff;
}

Status::Manifest Status::Manifest::fromJSON(const json& value) {
  Manifest manifest;
  manifest.browser = required<std::string>(value, "browser");
  // The key must be read before this line, since it is the fallback for the name.
  manifest.name = textOr(value, "name", manifest.browser);
  // A missing state becomes `other`, which state() treats neither as waiting nor as failed.
  manifest.state = ManifestState(textOr(value, "state", "other"));
  manifest.path = lenient<std::string>(value, "path");
  manifest.error = lenient<std::string>(value, "error");
  return manifest;
}

Status::Policy Status::Policy::fromJSON(const json& value) {
  Policy policy;
  policy.browser = required<std::string>(value, "browser");
  // A policy without a detail text cannot be read, so it neither blocks a browser nor counts as
  // trouble.
  policy.detail = required<std::string>(value, "detail");
  policy.name = textOr(value, "name", policy.browser);
  policy.policy = textOr(value, "policy", "");
  policy.effect = PolicyEffect(textOr(value, "effect", "other"));
  return policy;
}

Status::AgentSession Status::AgentSession::fromJSON(const json& value) {
  AgentSession session;
  session.session = required<std::string>(value, "session");
  session.instance = textOr(value, "instance", "");
  session.label = textOr(value, "label", "");
  session.tabs = lenient<std::int64_t>(value, "tabs").value_or(0);
  session.driving = lenient<bool>(value, "driving").value_or(false);
  return session;
}

std::string Status::AgentSession::name() const { return label.empty() ? "An agent" : label; }

// Each factory fills only the members its kind uses and leaves the rest at their defaults, so the
// defaulted == compares just what matters for the kind.
Status::State Status::State::connected(std::vector<std::string> browsers, std::int64_t profiles) {
  State state(Kind::connected);
  state.browsers_ = std::move(browsers);
  state.profiles_ = profiles;
  return state;
}

Status::State Status::State::waiting(std::vector<Manifest> browsers) {
  State state(Kind::waiting);
  state.manifests_ = std::move(browsers);
  return state;
}

Status::State Status::State::notRegistering(std::string reason) {
  State state(Kind::notRegistering);
  state.text_ = std::move(reason);
  return state;
}

Status::State Status::State::notListening(std::string error) {
  State state(Kind::notListening);
  state.text_ = std::move(error);
  return state;
}

Status::State Status::State::blocked() { return State(Kind::blocked); }
Status::State Status::State::noBrowser() { return State(Kind::noBrowser); }

std::string Status::State::word() const {
  switch (kind_) {
    case Kind::connected: {
      std::string word = "Connected to " + joined(browsers_, ", ");
      // The count appears only when some browser has several connections: two Chrome profiles and
      // one Edge profile make 2 names and 3 profiles, so " (3 profiles)" is added. One profile in
      // each adds nothing.
      if (static_cast<std::int64_t>(browsers_.size()) < profiles_)
        word += " (" + std::to_string(profiles_) + " profiles)";
      return word;
    }
    case Kind::waiting:
      // Names only the first registration; the settings row replaces this text when it chooses
      // another browser.
      return "Waiting for " + (manifests_.empty() ? std::string("Chrome") : ChromiumBrowser::shortName(manifests_[0].name));
    case Kind::notRegistering: return "Not registered";
    case Kind::notListening: return "Not taking connections";
    case Kind::blocked: return "Blocked by policy";
    case Kind::noBrowser: return "No browser found";
  }
  return {};
}

// Unlike word(), this includes the reason or error text, and it lists waiting browsers by key
// instead of by short name.
std::string Status::State::description() const {
  switch (kind_) {
    case Kind::connected:
      return "connected([" + joined(browsers_, ", ") + "], " + std::to_string(profiles_) + ")";
    case Kind::waiting: {
      std::vector<std::string> keys;
      for (const Manifest& manifest : manifests_) keys.push_back(manifest.browser);
      return "waiting([" + joined(keys, ", ") + "])";
    }
    case Kind::notRegistering: return "notRegistering(" + text_ + ")";
    case Kind::notListening: return "notListening(" + text_ + ")";
    case Kind::blocked: return "blocked";
    case Kind::noBrowser: return "noBrowser";
  }
  return {};
}

BrowserExtensionStatus BrowserExtensionStatus::fromJSON(const json& value) {
  BrowserExtensionStatus status;
  status.listening = lenient<bool>(value, "listening").value_or(false);
  status.error = lenient<std::string>(value, "error");
  status.allowedIds =
      readableElementsAt(value, "allowedIds", [](const json& id) { return valueAs<std::string>(id, "allowedIds"); });
  status.connected = readableElementsAt(value, "connected", Connection::fromJSON);
  status.lastRefusal = lenientRecord(value, "lastRefusal", Refusal::fromJSON);
  status.manifests = readableElementsAt(value, "manifests", Manifest::fromJSON);
  status.notRegistering = lenient<std::string>(value, "notRegistering");
  status.policies = readableElementsAt(value, "policies", Policy::fromJSON);
  status.stopped = lenient<bool>(value, "stopped").value_or(false);
  status.sessions = readableElementsAt(value, "sessions", AgentSession::fromJSON);
  return status;
}

std::optional<Status::State> BrowserExtensionStatus::state() const {
  // While the daemon is not listening, the rest of the report is ignored: there is an error to
  // show or no state at all.
  if (!listening) return error ? std::optional(State::notListening(*error)) : std::nullopt;
  // Comes before the connections, so without allowed ids there is no state even if some are
  // listed.
  if (allowedIds.empty()) return std::nullopt;
  // An open connection outranks a reason for not registering, policies and failed registrations;
  // those show up only through hasTrouble(). Names are merged by short name while the profile
  // count keeps each connection.
  if (!connected.empty()) {
    std::vector<std::string> browsers;
    for (const Connection& connection : connected) addOnce(browsers, ChromiumBrowser::shortName(connection.browser.name));
    return State::connected(std::move(browsers), static_cast<std::int64_t>(connected.size()));
  }
  if (notRegistering) return State::notRegistering(*notRegistering);

  // Browser keys with at least one policy that stops the link.
  std::set<std::string> stopping;
  for (const Policy& policy : policies) {
    if (policy.effect.stopsTheLink()) stopping.insert(policy.browser);
  }
  std::vector<Manifest> waiting;
  for (const Manifest& manifest : manifests) {
    // With Chrome and Edge both registered and a blocks_host policy on Chrome, only Edge is waited
    // for. With Chrome alone, nothing waits and the result is blocked.
    if (manifest.state == ManifestState::registered && !stopping.contains(manifest.browser)) waiting.push_back(manifest);
  }
  if (!waiting.empty()) return State::waiting(std::move(waiting));
  if (!stopping.empty()) return State::blocked();
  // Reached with nothing waiting and no stopping policy. A failed registration also gives blocked;
  // noBrowser remains for registrations that are absent, removed or of unknown state.
  const bool anyFailed = std::any_of(manifests.begin(), manifests.end(),
                                     [](const Manifest& manifest) { return manifest.state == ManifestState::failed; });
  return anyFailed ? State::blocked() : State::noBrowser();
}

// Wider than the state: a policy that does not stop the link still counts, so a connected or
// waiting row can carry a warning.
bool BrowserExtensionStatus::hasTrouble() const {
  return error || notRegistering || !policies.empty() ||
         std::any_of(manifests.begin(), manifests.end(),
                     [](const Manifest& manifest) { return manifest.state == ManifestState::failed; });
}

// Can be true while state() is empty, for example with allowed ids but a daemon that is not
// listening and reports no error.
bool BrowserExtensionStatus::showsInSettings() const { return !allowedIds.empty() || !connected.empty() || error; }

bool BrowserExtensionStatus::trustsDeveloperBuild() const {
  return std::find(allowedIds.begin(), allowedIds.end(), VabeExtension::developerId) != allowedIds.end();
}

// The first connection with exactly this instance wins. None when the session names a connection
// that is not in the list; drivingHint() then writes "the browser".
std::optional<BrowserExtensionStatus::BrowserInfo> BrowserExtensionStatus::browserOf(const AgentSession& session) const {
  for (const Connection& connection : connected) {
    if (connection.instance == session.instance) return connection.browser;
  }
  return std::nullopt;
}

}  // namespace VabeKit
