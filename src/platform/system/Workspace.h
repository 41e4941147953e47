#pragma once
// Opening a web page in the user's browser, as the system's workspace does.
#include <functional>
#include <optional>
#include <string>

#include "platform/net/URL.h"

namespace platform {

// Opens `url` in the browser: with the commands $BROWSER names when it names any (see
// BrowserCommand.h: "firefox --new-window:chromium %s"), tried in turn, else with
// xdg-open when installed; always without a shell, the address inside one argument. A
// program is given a moment to fail (a $BROWSER that ends with an error, xdg-open that
// finds no browser), then left to run. Gives false when nothing could be started; the
// caller shows the address.
bool openURL(const URL& url);

// As openURL; gives why the page could not be opened ("$BROWSER (\"false\") ended with
// status 1"), none when a browser was started.
std::optional<std::string> openURLProblem(const URL& url);

// The process-wide opener, for hosts and tests: `opener` replaces the browser.
struct WorkspaceStandIn {
  static void useOpener(std::function<bool(const URL&)> opener);
  static void useStandard();
};

}  // namespace platform
