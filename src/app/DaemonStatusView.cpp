/*
 * Turns a status answer from the daemon into plain text for the terminal. One string stream is
 * handed down to the helpers, so the order of calls in daemonStatusView is the order on screen:
 * device state, machine, keep-awake, providers, daemon. Headings go straight to the stream, and
 * the indented lines under them go through Block. The view without an answer reuses the device
 * state section alone.
 */
#include "app/DaemonStatusView.h"

#include <sstream>

#include "VabeKit/TerminalText.h"
#include "VabeKit/daemon/BrowserExtensionRow.h"
#include "VabeKit/daemon/DeviceState.h"

namespace app {

namespace {

using namespace VabeKit;

// Labelled lines under a heading, the labels padded to one width. Most texts are the
// daemon's, so each is shown as one line whatever it holds.
class Block {
 public:
  explicit Block(std::ostringstream& out) : out_(out) {}
  // An empty text shows nothing, as in the app.
  void line(const std::string& label, const std::string& text) {
    if (!text.empty()) out_ << "    " << pad(label) << visibleText(text) << "\n";
  }
  // A text that is present but empty prints nothing either, since line() drops it.
  void lineIfAny(const std::string& label, const std::optional<std::string>& text) {
    if (text) line(label, *text);
  }

 private:
  // Works on its own copy of the label and counts the colon in the width: "trailing" becomes nine
  // characters and gets one blank, "link" becomes five and gets five. A label of nine letters or
  // more would touch its text.
  static std::string pad(std::string label) {
    label += ":";
    if (label.size() < 10) label.resize(10, ' ');
    return label;
  }
  std::ostringstream& out_;
};

void showDeviceState(std::ostringstream& out, const DeviceState& state) {
  out << "This Mac: " << visibleText(state.title()) << "\n";
  Block block(out);
  block.lineIfAny("detail", state.detail());
  block.line("symbol", state.symbol());
  block.line("pause", state.canPause() ? "can be paused" : "cannot be paused");
}

// An id of no known kind is its own title. For a known kind, "mcp:files" adds what follows the
// four-character prefix, as " (files)", and a beta mark comes last. The result is raw, so the
// caller passes it through visibleText.
std::string providerTitle(const DaemonStatus::Provider& provider) {
  const auto kind = ProviderKind::of(provider.id);
  if (!kind) return provider.id;
  std::string title(kind->title());
  if (provider.id.starts_with("mcp:")) title += " (" + provider.id.substr(4) + ")";
  if (kind->isBeta()) title += " (beta)";
  return title;
}

void showBrowserRow(std::ostringstream& out, const DaemonStatus& status) {
  const BrowserRow row = BrowserRow::of(status.provider(ProviderKind::browser), status.browserExtension,
                                        VabeExtension::listing(std::nullopt), std::nullopt);
  Block block(out);
  block.line("status", row.trailingText);
  block.lineIfAny(row.detailIsWarning ? "warning" : "detail", row.detail);
  block.lineIfAny("hint", row.hint);
  if (row.action) block.line("button", row.action->title());
  // Without an extension report there is no connection list to read.
  if (!status.browserExtension) return;
  for (const auto& connection : status.browserExtension->connected)
    block.line("browser", connection.browser.label() + ", " + connection.extensionLine());
}

void showProviders(std::ostringstream& out, const DaemonStatus& status) {
  out << "Tool providers (" << status.tools << (status.tools == 1 ? " tool" : " tools") << "):\n";
  if (status.providers.empty()) out << "  none\n";
  bool browserShown = false;
  for (const auto& provider : status.providers) {
    out << "  " << visibleText(providerTitle(provider)) << "\n";
    // The first browser provider is the one the app shows as the browser row.
    if (provider.id == ProviderKind(ProviderKind::browser).rawValue() && !browserShown) {
      // Set once, so a later provider with the same id falls through to the generic lines below.
      browserShown = true;
      showBrowserRow(out, status);
      continue;
    }
    Block block(out);
    block.line("state", provider.stateText());
    block.line("trailing", provider.trailingText());
    block.lineIfAny(provider.detailIsWarning() ? "warning" : "detail", provider.detailText());
    if (provider.fix) block.line("button", provider.fix->actionTitle());
  }
}

void showDaemon(std::ostringstream& out, const DaemonStatus& status) {
  out << "vabed " << visibleText(status.version) << " (pid " << status.pid << ")\n";
  Block block(out);
  block.line("started", status.startedAt);
  block.line("config", status.config);
  block.lineIfAny("warning", status.configError);
  block.line("origin", status.origin);
  if (status.device) block.line("device", status.device->name + " (" + status.device->slug + ")");
  std::string link = status.link.state + " since " + status.link.since + ", " + std::to_string(status.link.attempts) +
                     (status.link.attempts == 1 ? " attempt" : " attempts");
  block.line("link", link);
  block.lineIfAny("error", status.link.lastError);
}

}  // namespace

std::string daemonStatusView(const DaemonStatus& status, platform::Date now) {
  std::ostringstream out;
  showDeviceState(out, DeviceState::of(status, std::nullopt));

  // A missing machine and a missing model end up the same: the heading says so in words, while the
  // symbol lookup gets the empty value itself.
  const std::optional<std::string> model = status.machine ? status.machine->model : std::nullopt;
  out << "Machine: " << visibleText(model.value_or("model not reported")) << "\n";
  Block(out).line("symbol", MachineSymbol::nameForModel(model));

  // The line is left out without a keep-awake report, and also when the report yields no text for
  // this moment. An unreported pause counts as not paused.
  if (status.keepAwake) {
    if (auto line = status.keepAwake->line(status.paused.value_or(false), now))
      out << "Keep awake: " << visibleText(*line) << "\n";
  }
  showProviders(out, status);
  showDaemon(out, status);
  return out.str();
}

std::string daemonStoppedView() {
  std::ostringstream out;
  showDeviceState(out, DeviceState::of(std::nullopt, std::nullopt));
  return out.str();
}

}  // namespace app
