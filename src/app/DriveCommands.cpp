// vabe-app's Drive in Finder commands: what the app's settings row does, one command per
// call. Each prints the row as the settings screen would show it, and any note.
#include "app/DriveCommands.h"

#include <filesystem>
#include <optional>
#include <variant>

#include "VabeKit/TerminalText.h"
#include "VabeKit/domain/DriveContainer.h"
#include "VabeKit/finder/DriveFinderController.h"
#include "VabeKit/finder/DriveFinderRow.h"
#include "app/AppDriveFinderPlatform.h"
#include "app/AppFiles.h"
#include "app/AppService.h"
#include "app/DriveCommandLock.h"
#include "platform/fileprovider/AppGroupContainer.h"

namespace app {
namespace {

using VabeKit::DriveFinderController;
using VabeKit::DriveFinderRow;
using VabeKit::visibleText;
using Phase = DriveFinderRow::Phase;

// Whether a command may make the app-group container when it is missing.
enum class Container { made, onlyRead };

AppDriveFinderPlatform::Settings platformSettings(const AppContext& context, Container container) {
  if (context.containers) platform::AppGroupContainers::useFolder(*context.containers);
  const auto paths = configPaths(context);
  return {serviceEnvironment(), paths.token(), paths.dir / "vabe-app.json", serviceSend(), [] { return platform::now(); },
          container == Container::made};
}

// The row as the settings screen shows it: the switch, the trailing text, the detail
// and the action button. The detail may carry the service's words or a file's name.
void printRow(AppContext& context, const DriveFinderRow& row) {
  context.out << "Drive in Finder: " << (row.isOn() ? "on" : "off");
  if (!row.trailingText().empty()) context.out << " \u2014 " << visibleText(row.trailingText());
  context.out << "\n";
  if (const auto detail = row.detail())
    context.out << (row.detailIsWarning() ? "  ! " : "  ") << visibleText(*detail) << "\n";
  if (const auto action = row.action()) context.out << "  [" << DriveFinderRow::title(*action) << "]\n";
}

// The switch shows the state the controller ends in: on while the settings name an
// organization, so a failed turn-on reads "off", as `drive status` then says too.
int finish(AppContext& context, DriveFinderController& controller, AppDriveFinderPlatform& platform, const Phase& phase,
           const std::vector<std::string>& notes) {
  const bool signedIn = std::filesystem::exists(platform.settings().tokenFile);
  std::optional<std::string> org;
  try {
    org = controller.orgId();
  } catch (const AppFileError&) {
    // The row already says why the settings cannot be read.
  }
  printRow(context, DriveFinderRow{phase, signedIn, org.has_value()});
  if (org) context.out << "Organization: " << visibleText(*org) << "\n";
  for (const auto& text : notes) context.out << "Note: " << visibleText(text) << "\n";
  if (const auto notice = controller.takeNotice()) context.out << "Note: " << visibleText(*notice) << "\n";
  return phase.kind == Phase::Kind::failed ? 1 : 0;
}

// What a command may set aside when it cannot be read, before it starts.
enum class Mends { nothing, registry, registryAndSettings };

// Broken local files stop a command before it changes anything (before a Drive key is
// minted, say); the commands that can mend them set them aside first. Gives the notes of
// what was set aside, or the failure's text.
std::variant<std::vector<std::string>, std::string> readyLocalFiles(AppDriveFinderPlatform& platform, Mends mends) {
  std::vector<std::string> notes;
  try {
    if (mends == Mends::registryAndSettings)
      if (auto note = platform.appSettings().setAsideIfUnreadable()) notes.push_back(std::move(*note));
    if (mends != Mends::nothing)
      if (auto note = platform.setAsideUnreadableRegistry()) notes.push_back(std::move(*note));
    platform.listedKeys();
    try {
      platform.domainIdentifiers({});
    } catch (const VabeKit::DriveFinderError&) {
      // No container: the flow says so in its own words.
    } catch (const VabeKit::DriveContainerMissing&) {
      // Nothing to read yet: with Drive in Finder on, the flow fails naming it.
    }
  } catch (const AppFileError& error) {
    return error.description();
  }
  return notes;
}

// `drive status` brings the domains in step only where Drive in Finder is on and its
// container is there; elsewhere it only reads, so it neither waits nor leaves a lock file.
bool mayChangeDomains(AppDriveFinderPlatform& platform) {
  try {
    if (!platform.driveOrgId()) return false;
    platform.containerURL();
    return true;
  } catch (const std::exception&) {
    return false;  // the flow says why, changing nothing
  }
}

// The commands wait for each other: two at once would each work from what the other is
// changing, and leave settings, domains and container files that disagree.
template <class Flow>
std::function<int(AppContext&, const std::vector<std::string>&)> flowCommand(std::string name, Flow flow,
                                                                            Mends mends = Mends::nothing,
                                                                            Container container = Container::made) {
  return [name, flow, mends, container](AppContext& context, const std::vector<std::string>& arguments) {
    expectNoArguments(arguments);
    AppDriveFinderPlatform platform(platformSettings(context, container));
    std::optional<platform::LockFile> lock;
    if (container == Container::made || mayChangeDomains(platform)) lock.emplace(takeDriveLock(context, name));
    DriveFinderController controller(platform, platform.settings().environment.apiUrl);
    const auto ready = readyLocalFiles(platform, mends);
    if (const auto* broken = std::get_if<std::string>(&ready))
      return finish(context, controller, platform, Phase::failed(*broken), {});
    const Phase phase = flow(controller, context.stop);
    return finish(context, controller, platform, phase, std::get<std::vector<std::string>>(ready));
  };
}

// What the person who asks for a refresh learns: the failure that stopped it. (The
// launch's bringing in step, `drive status`, drops it while domains stay registered.)
Phase refreshed(DriveFinderController& controller, std::stop_token token) {
  try {
    const auto org = controller.orgId();
    if (!org) return Phase::off();
    controller.syncSpaces(*org, token);
    return Phase::on();
  } catch (...) {
    return Phase::failed(DriveFinderController::describe(std::current_exception()));
  }
}

}  // namespace

AppCommands driveCommands() {
  return {
      {{"drive", "on"}, "", "turn Drive in Finder on: a Drive key, the container files, one domain per bucket",
       flowCommand("drive on", [](DriveFinderController& c, std::stop_token t) { return c.turnOn(t); })},
      {{"drive", "off"}, "",
       "turn Drive in Finder off: its domains, key and files go (a broken domains.json is set aside)",
       flowCommand("drive off", [](DriveFinderController& c, std::stop_token t) { return c.turnOff(t); },
                   Mends::registry)},
      {{"drive", "reset"}, "",
       "remove every Drive domain and key folder, then turn on afresh (a broken vabe-app.json or domains.json is "
       "set aside)",
       flowCommand("drive reset", [](DriveFinderController& c, std::stop_token t) { return c.reset(t); },
                   Mends::registryAndSettings)},
      {{"drive", "refresh"}, "", "bring the domains in step with the Drive's buckets",
       flowCommand("drive refresh", refreshed)},
      // What the app does at launch: bring the domains in step, then show the row.
      {{"drive", "status"}, "", "show the Drive in Finder settings row",
       flowCommand("drive status", [](DriveFinderController& c, std::stop_token t) { return c.restore(t); },
                   Mends::nothing, Container::onlyRead)},
  };
}

}  // namespace app
