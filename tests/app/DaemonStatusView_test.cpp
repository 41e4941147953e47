/*
 * Builds whole status records from JSON samples, renders them with `daemonStatusView` and compares
 * the text. The full and minimal records are matched character for character, so row order,
 * indentation and left-out rows all count. The later tests change a sample before parsing it and
 * search the text for fragments, which leaves the unrelated rows free to differ. Each test makes
 * its own record; the only thing they share is the fixed `now`. The last test covers the view that
 * needs no record at all.
 */
#include "app/DaemonStatusView.h"

#include <gtest/gtest.h>

#include "VabeKit/model/DriveDigest.h"
#include "support/DaemonStatusSamples.h"

// What `daemon status` shows, from whole status records.

namespace app {
namespace {

using nlohmann::json;
using VabeKit::DaemonStatus;
namespace Samples = testsupport::DaemonStatusSamples;

// Parsed once at static initialisation and dereferenced unchecked, so the text has to stay a valid
// ISO 8601 time. A fixed instant keeps the real clock out of the expected strings.
const platform::Date now = *VabeKit::ISO8601::parse("2025-03-07T09:30:00Z");

// A provider's `state` and `trailing` are separate rows: SSH has "2 tools" in one and its version
// and port in the other, while the shell has "9 tools" and a bare 9. The ellipses are spelled as
// UTF-8 bytes; a hex escape swallows any hex digits after it, so a letter from a to f must not
// directly follow `\xA6`.
TEST(DaemonStatusView, AFullStatus) {
  EXPECT_EQ(daemonStatusView(DaemonStatus::fromJSON(Samples::full()), now),
            "This Mac: Connected\n"
            "    symbol:   link.circle.fill\n"
            "    pause:    can be paused\n"
            "Machine: Macmini9,1\n"
            "    symbol:   macmini\n"
            "Keep awake: Awake, agent working\n"
            "Tool providers (28 tools):\n"
            "  Shell & files\n"
            "    state:    9 tools\n"
            "    trailing: 9\n"
            "    detail:   zsh in /Users/u\n"
            "  Browser\n"
            "    status:   Connected to Chrome\n"
            "    detail:   Chrome bridge\n"
            "    hint:     Claude is using Chrome.\n"
            "    button:   Show agent window\xE2\x80\xA6\n"
            "    browser:  Chrome 126, Vabe extension 1.4.0\n"
            "  Screen\n"
            "    state:    blocked by macOS\n"
            "    trailing: blocked by macOS\n"
            "    warning:  Screen Recording is off\n"
            "    button:   Open System Settings\n"
            "  SSH\n"
            "    state:    2 tools\n"
            "    trailing: Vabe 2.1 on port 22\n"
            "  Vabe Viewer (beta)\n"
            "    state:    starting\xE2\x80\xA6\n"
            "    trailing: starting\xE2\x80\xA6\n"
            "  Local MCP servers (files)\n"
            "    state:    unavailable\n"
            "    warning:  exited with status 1\n"
            "    button:   Choose Folders\xE2\x80\xA6\n"
            "vabed 1.4.2 (pid 4242)\n"
            "    started:  2025-03-07T09:00:00.250Z\n"
            "    config:   /home/u/.config/qm/vabe.json\n"
            "    origin:   https://api.quillmere.example\n"
            "    device:   Studio (studio)\n"
            "    link:     connected since 2025-03-07T09:00:02Z, 1 attempt\n");
}

// What the record lacks mostly loses its row, as with keep awake and the device, but the model and
// the provider list get a placeholder. Zero attempts takes the plural, where the full record's
// single one reads "1 attempt".
TEST(DaemonStatusView, AMinimalStatus) {
  EXPECT_EQ(daemonStatusView(DaemonStatus::fromJSON(Samples::minimal()), now),
            "This Mac: Not vabed yet\n"
            "    detail:   Vabe this machine to your Quillmere org to begin.\n"
            "    symbol:   link.badge.plus\n"
            "    pause:    cannot be paused\n"
            "Machine: model not reported\n"
            "    symbol:   desktopcomputer\n"
            "Tool providers (0 tools):\n"
            "  none\n"
            "vabed 0.9.1 (pid 4242)\n"
            "    started:  2025-03-07T09:00:00Z\n"
            "    config:   /home/u/.config/qm/vabe.json\n"
            "    origin:   https://api.quillmere.example\n"
            "    link:     idle since 2025-03-07T09:00:01Z, 0 attempts\n");
}

TEST(DaemonStatusView, StatesAndReportsAsTheAppWordsThem) {
  json status = Samples::full();
  status["paused"] = true;
  status["configError"] = "unknown key \"keepAwak\"";
  // Pausing wins over the mode: even with "always" the row reads "Paused".
  status["keepAwake"] = {{"mode", "always"}, {"holding", false}};
  status["link"]["lastError"] = "TLS handshake failed";
  status["browserExtension"]["stopped"] = true;
  status["machine"]["model"] = "MacBook Air";
  const std::string view = daemonStatusView(DaemonStatus::fromJSON(status), now);
  // Each fragment spans neighbouring rows where it can, so a row slipping in between, or a changed
  // order, fails the search.
  for (const char* expected : {"This Mac: Paused\n    detail:   Your agents' calls to this machine are refused until you "
                               "resume.\n    symbol:   pause.circle\n",
                               "Machine: MacBook Air\n    symbol:   laptopcomputer\n", "Keep awake: Paused\n",
                               "  Browser\n    status:   Stopped\n    detail:   Chrome bridge\n    hint:     Agents "
                               "can't use this browser until you resume.\n    button:   Resume\n",
                               "    warning:  unknown key \"keepAwak\"\n", "    error:    TLS handshake failed\n"})
    EXPECT_NE(view.find(expected), std::string::npos) << expected << "\nin:\n" << view;

  // Broken reports take their defaults; the rest of the record still shows.
  const std::string broken = daemonStatusView(DaemonStatus::fromJSON(Samples::brokenReports()), now);
  EXPECT_EQ(broken.find("Keep awake"), std::string::npos) << broken;
  EXPECT_NE(broken.find("Machine: model not reported\n    symbol:   desktopcomputer\n"), std::string::npos) << broken;
  // Detail is followed directly by the button, so this also proves that no hint row is shown here.
  EXPECT_NE(broken.find("  Browser\n    status:   14\n    detail:   Chrome bridge\n    button:   Resume\n"),
            std::string::npos)
      << broken;
}

// Every text the daemon sent stays on its own line and cannot steer the terminal.
TEST(DaemonStatusView, TheDaemonsTextsShowTheirControlsAsEscapes) {
  json status = Samples::full();
  // An escape sequence that would hide the text after it in a terminal; it has to come out as the
  // visible characters `\x1b`.
  status["version"] = "1.4.2\x1b[8m";
  // A line break followed by text shaped like a real origin row. Printed raw it would pass for a
  // row of the view; escaped, it stays inside the error row.
  status["link"]["lastError"] = "refused\r\n    origin:   https://evil.example";
  // U+202E reverses the display order of what follows it. It is no ASCII control, so a filter for
  // bytes below 0x20 would let it through.
  status["machine"]["model"] = "Mac\u202Eoc";
  status["providers"][0]["detail"] = "zsh\tin /Users/u";
  // U+0085 is a line break outside ASCII, here in an id whose part after "mcp:" becomes the name
  // in parentheses.
  status["providers"].push_back({{"id", "mcp:x\u0085y"}, {"state", "ready"}, {"tools", 1}});
  const std::string view = daemonStatusView(DaemonStatus::fromJSON(status), now);
  for (const char* expected :
       {"vabed 1.4.2\\x1b[8m (pid 4242)\n", "    error:    refused\\r\\n    origin:   https://evil.example\n",
        "Machine: Mac\\u202Eoc\n", "    detail:   zsh\\tin /Users/u\n", "  Local MCP servers (x\\u0085y)\n"})
    EXPECT_NE(view.find(expected), std::string::npos) << expected << "\nin:\n" << view;
  // Bytes of 0x80 and above belong to multi-byte characters such as the ellipsis and pass; the
  // cast keeps them from comparing as negative where `char` is signed.
  for (const char c : view) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

TEST(DaemonStatusView, NoDaemon) {
  EXPECT_EQ(daemonStoppedView(),
            "This Mac: vabed is not running\n"
            "    detail:   Start it to let your agents reach this machine.\n"
            "    symbol:   link.circle\n"
            "    pause:    cannot be paused\n");
}

}  // namespace
}  // namespace app
