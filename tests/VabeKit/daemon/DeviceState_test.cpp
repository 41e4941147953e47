/*
 * Pins how a daemon's status and a separate word from the worker become one device state, and
 * which texts that state and the provider rows show. Provider kinds come first, since both the
 * lookup in a status and the row texts depend on provider ids. The state tests then go from
 * choosing a state to wording it. Most checks are tables, so a new case is usually one more row.
 */
#include "VabeKit/daemon/DeviceState.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace VabeKit {
namespace {

// The rows must stand in the order of allCases(), because the loop compares the two lists index by
// index.
TEST(ProviderKind, RawValuesTitlesAndOrder) {
  struct Row {
    ProviderKind kind;
    const char* rawValue;
    const char* title;
    bool isBeta;
  };
  const Row rows[] = {
      {ProviderKind::shell, "shell", "Shell & files", false}, {ProviderKind::browser, "browser", "Browser", false},
      {ProviderKind::screen, "screen", "Screen", false},      {ProviderKind::ssh, "ssh", "SSH", false},
      {ProviderKind::viewer, "viewer", "Vabe Viewer", true},  {ProviderKind::mcp, "mcp", "Local MCP servers", false},
  };
  // This has to be an ASSERT: the loop indexes allCases() by the number of rows, and a shorter
  // list would be read past its end.
  ASSERT_EQ(ProviderKind::allCases().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(ProviderKind::allCases()[i], row.kind);
    EXPECT_EQ(row.kind.rawValue(), row.rawValue);
    EXPECT_EQ(row.kind.title(), row.title);
    EXPECT_EQ(row.kind.isBeta(), row.isBeta);
    EXPECT_EQ(ProviderKind::make(row.rawValue), row.kind);
  }
  // make() takes exact raw values only. Capitals fail, and so does an id with a server name after
  // the colon, which is left to of().
  EXPECT_EQ(ProviderKind::make("Shell"), std::nullopt);
  EXPECT_EQ(ProviderKind::make("mcp:files"), std::nullopt);

  // Duplicates would shrink the set, so six entries show that the kinds are distinct under both
  // hash and equality.
  std::unordered_set<ProviderKind> kinds(ProviderKind::allCases().begin(), ProviderKind::allCases().end());
  EXPECT_EQ(kinds.size(), 6u);
}

// An id belongs to mcp when it is exactly "mcp" or begins with "mcp:", even with nothing after the
// colon. "mcpx" lacks the colon and gives no kind.
TEST(ProviderKind, OfProviderId) {
  EXPECT_EQ(ProviderKind::of("mcp"), ProviderKind::mcp);
  EXPECT_EQ(ProviderKind::of("mcp:"), ProviderKind::mcp);
  EXPECT_EQ(ProviderKind::of("mcp:files"), ProviderKind::mcp);
  EXPECT_EQ(ProviderKind::of("ssh"), ProviderKind::ssh);
  EXPECT_EQ(ProviderKind::of("Shell"), std::nullopt);
  EXPECT_EQ(ProviderKind::of("mcpx"), std::nullopt);
  EXPECT_EQ(ProviderKind::of(""), std::nullopt);
}

// A vabed machine's status with the given link.
DaemonStatus statusWith(std::string linkState, std::int64_t attempts = 1,
                        std::optional<std::string> lastError = std::nullopt, std::optional<bool> paused = std::nullopt) {
  DaemonStatus status;
  // A device is filled in because a status without one becomes notVabed whatever its link says.
  status.device = DaemonStatus::Device{"dev_1", "studio", "Studio"};
  // The default of one attempt matters: while reconnecting, the last error is passed on only when
  // attempts is above zero.
  status.link = {std::move(linkState), "since", std::nullopt, attempts, std::move(lastError), std::nullopt};
  status.paused = paused;
  return status;
}

// The rows show an order of precedence: no status, no device, revoked, paused, and only then the
// link's own word. Revoked and paused can each come from the daemon or from the worker, and either
// source is enough.
TEST(DeviceState, OfEveryInputThatDecidesIt) {
  using S = DeviceState;
  // The link stays revoked here, to show that the missing device is looked at first.
  DaemonStatus notVabed = statusWith("revoked");
  notVabed.device.reset();
  const std::optional<std::string> none;
  struct Case {
    const char* name;
    std::optional<DaemonStatus> status;
    std::optional<std::string> worker;
    DeviceState state;
  };
  // Words match exactly, so a worker's "Paused" pauses nothing and a link's "Connected" counts as
  // unknown. With "timeout" as the error, waiting gives no reason at 0 attempts but "timeout" at
  // 2. Sleeping keeps its fixed reason even with an error, while refused prefers the error to its
  // stock text. An unknown word becomes the reason itself only when there is no error.
  const Case cases[] = {
      {"no daemon", std::nullopt, none, S::daemonStopped()},
      {"no daemon, worker revoked", std::nullopt, "revoked", S::daemonStopped()},
      {"no device, link revoked", notVabed, "revoked", S::notVabed()},
      {"worker revoked beats connected", statusWith("connected"), "revoked", S::revoked()},
      {"link revoked beats paused", statusWith("revoked", 1, none, true), "paused", S::revoked()},
      {"paused over connected", statusWith("connected", 1, none, true), none, S::paused()},
      {"worker paused", statusWith("connected", 1, none, false), "paused", S::paused()},
      {"worker word Paused is no pause", statusWith("connected"), "Paused", S::connected()},
      {"connected", statusWith("connected"), none, S::connected()},
      {"waiting before any attempt", statusWith("waiting", 0, "timeout"), none, S::reconnecting(none)},
      {"waiting, attempts, no error", statusWith("waiting", 2), none, S::reconnecting(none)},
      {"waiting with an error", statusWith("waiting", 2, "timeout"), none, S::reconnecting("timeout")},
      {"idle", statusWith("idle", 1, "gone"), none, S::reconnecting("gone")},
      {"connecting, negative attempts", statusWith("connecting", -1, "gone"), none, S::reconnecting(none)},
      {"sleeping", statusWith("sleeping", 1, "x"), none, S::offline("said goodbye for sleep")},
      {"stopped", statusWith("stopped"), none, S::offline("vabed is stopping")},
      {"replaced", statusWith("replaced"), none, S::offline("another computer connected as this device")},
      {"refused", statusWith("refused"), none, S::offline("Quillmere refused the link")},
      {"refused with error", statusWith("refused", 1, "device unknown"), none, S::offline("device unknown")},
      {"unknown word", statusWith("Connected"), none, S::offline("Connected")},
      {"unknown word with error", statusWith("backoff", 1, "dns"), none, S::offline("dns")},
  };
  for (const Case& c : cases) {
    const DeviceState state = DeviceState::of(c.status, c.worker);
    EXPECT_EQ(state, c.state) << c.name << ": " << state.description();
  }
}

TEST(DeviceState, Texts) {
  using S = DeviceState;
  struct Row {
    DeviceState state;
    const char* title;
    std::optional<std::string> detail;
    const char* symbol;
    bool canPause;
  };
  // Reconnecting and offline show the reason they carry; the others have a fixed detail or none.
  // Pausing is ruled out without a daemon, without a device or after revocation, but stays
  // possible while offline or already paused. The bytes E2 80 A6 are the ellipsis in UTF-8.
  const Row rows[] = {
      {S::reconnecting("timeout"), "Reconnecting\xE2\x80\xA6", "timeout", "arrow.triangle.2.circlepath.circle", true},
      {S::reconnecting(std::nullopt), "Reconnecting\xE2\x80\xA6", std::nullopt, "arrow.triangle.2.circlepath.circle",
       true},
      {S::offline("vabed is stopping"), "Offline", "vabed is stopping", "link.circle", true},
      {S::daemonStopped(), "vabed is not running", "Start it to let your agents reach this machine.", "link.circle",
       false},
      {S::notVabed(), "Not vabed yet", "Vabe this machine to your Quillmere org to begin.", "link.badge.plus", false},
      {S::connected(), "Connected", std::nullopt, "link.circle.fill", true},
      {S::paused(), "Paused", "Your agents' calls to this machine are refused until you resume.", "pause.circle", true},
      {S::revoked(), "Revoked", "This machine's credential was revoked. Vabe it again to reconnect.", "xmark.circle",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state.description());
    EXPECT_EQ(row.state.title(), row.title);
    EXPECT_EQ(row.state.detail(), row.detail);
    EXPECT_EQ(row.state.symbol(), row.symbol);
    EXPECT_EQ(row.state.canPause(), row.canPause);
  }
  // A missing reason and an empty one are different states, so the two must not be merged when
  // comparing.
  EXPECT_NE(S::reconnecting(std::nullopt), S::reconnecting(""));
  EXPECT_EQ(S::reconnecting(std::nullopt), S::reconnecting(std::nullopt));
}

TEST(DeviceState, ProviderLookupByKind) {
  DaemonStatus status;
  // The fourth value of each entry is its tool count. Two entries share the id "shell" so that the
  // lookup has to choose.
  status.providers = {{"mcp:files", "ready", {}, 2, {}, {}},
                      {"shell", "ready", {}, 5, {}, {}},
                      {"shell", "disabled", {}, 0, {}, {}},
                      {"Browser", "ready", {}, 1, {}, {}}};
  // The first match wins, giving 5 and not the disabled entry's 0.
  EXPECT_EQ(status.provider(ProviderKind::shell)->tools, 5);
  // The lookup wants the id to equal the kind's raw value. "mcp:files" is therefore not found
  // under mcp, although ProviderKind::of maps it there.
  EXPECT_EQ(status.provider(ProviderKind::mcp), std::nullopt);
  EXPECT_EQ(status.provider(ProviderKind::browser), std::nullopt);
  EXPECT_EQ(DaemonStatus{}.provider(ProviderKind::ssh), std::nullopt);
}

TEST(DeviceState, ProviderRowTexts) {
  const std::optional<std::string> none;
  const auto blocked = std::optional<ProviderLimit>(ProviderLimit::osBlocked);
  struct Row {
    DaemonStatus::Provider provider;
    const char* stateText;
    std::optional<std::string> detailText;
    const char* trailingText;
    bool warning;
  };
  // A ready provider counts its tools, with the singular for 1, and an empty detail is treated as
  // none. For ready ssh and viewer rows the detail moves to the trailing text and loses one
  // "Viewer ": "x Viewer Viewer y" becomes "x Viewer y". A block by macOS replaces the count in
  // both texts, but a disabled provider still reads "off" while keeping the warning. Unavailable
  // warns too; an unknown state such as "crashed" is shown as it stands, without a warning.
  const Row rows[] = {
      {{"shell", "ready", "zsh", 1, {}, {}}, "1 tool", "zsh", "1", false},
      {{"shell", "ready", "", 0, {}, {}}, "0 tools", none, "0", false},
      {{"screen", "ready", "d", 14, {}, {}}, "14 tools", "d", "14", false},
      {{"screen", "ready", "needs approval", 3, {}, blocked}, "blocked by macOS", "needs approval",
       "blocked by macOS", true},
      {{"ssh", "ready", "Vabe Viewer 2.1 on port 22", 2, {}, {}}, "2 tools", none, "Vabe 2.1 on port 22", false},
      {{"viewer", "ready", "x Viewer Viewer y", 2, {}, {}}, "2 tools", none, "x Viewer y", false},
      {{"viewer", "ready", none, 1, {}, {}}, "1 tool", none, "", false},
      {{"ssh", "unavailable", "no sshd", 0, {}, {}}, "unavailable", "no sshd", "", true},
      {{"browser", "starting", "launching", 0, {}, {}}, "starting\xE2\x80\xA6", "launching", "starting\xE2\x80\xA6",
       false},
      {{"browser", "disabled", "off by you", 0, {}, blocked}, "off", none, "", true},
      {{"mcp:files", "crashed", "exit 1", 0, {}, {}}, "crashed", "exit 1", "", false},
      {{"shell", "Ready", "d", 3, {}, {}}, "Ready", "d", "", false},
  };
  for (const Row& row : rows) {
    // Names the failing row by id and state, since the checks below do not say which row they
    // belong to.
    SCOPED_TRACE(row.provider.id + "/" + row.provider.state);
    EXPECT_EQ(row.provider.stateText(), row.stateText);
    EXPECT_EQ(row.provider.detailText(), row.detailText);
    EXPECT_EQ(row.provider.trailingText(), row.trailingText);
    EXPECT_EQ(row.provider.detailIsWarning(), row.warning);
  }
}

}  // namespace
}  // namespace VabeKit
