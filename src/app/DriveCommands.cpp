// vabe-app's Drive in Finder commands: what the app's settings row does, one command per
// call. Each prints the row as the settings screen would show it, and any note.
#include "app/DriveCommands.h"

#include <filesystem>

#include "VabeKit/finder/DriveFinderController.h"
#include "VabeKit/finder/DriveFinderRow.h"
#include "app/AppDriveFinderPlatform.h"
#include "app/AppService.h"
#include "platform/fileprovider/AppGroupContainer.h"

namespace app {
namespace {

using VabeKit::DriveFinderController;
using VabeKit::DriveFinderRow;
using Phase = DriveFinderRow::Phase;

AppDriveFinderPlatform::Settings platformSettings(const AppContext& context) {
  if (context.containers) platform::AppGroupContainers::useFolder(*context.containers);
  const auto paths = configPaths(context);
  return {serviceEnvironment(), paths.token(), paths.dir / "vabe-app.json", serviceSend(), [] { return platform::now(); }};
}

// The row as the settings screen shows it: the switch, the trailing text, the detail
// and the action button.
void printRow(AppContext& context, const DriveFinderRow& row) {
  context.out << "Drive in Finder: " << (row.isOn() ? "on" : "off");
  if (!row.trailingText().empty()) context.out << " \u2014 " << row.trailingText();
  context.out << "\n";
  if (const auto detail = row.detail()) context.out << (row.detailIsWarning() ? "  ! " : "  ") << *detail << "\n";
  if (const auto action = row.action()) context.out << "  [" << DriveFinderRow::title(*action) << "]\n";
}

int finish(AppContext& context, DriveFinderController& controller, AppDriveFinderPlatform& platform, const Phase& phase,
           bool wanted) {
  const bool signedIn = std::filesystem::exists(platform.settings().tokenFile);
  printRow(context, DriveFinderRow{phase, signedIn, wanted});
  if (const auto org = controller.orgId()) context.out << "Organization: " << *org << "\n";
  if (const auto notice = controller.takeNotice()) context.out << "Note: " << *notice << "\n";
  return phase.kind == Phase::Kind::failed ? 1 : 0;
}

// `wanted`: whether the user wants Drive in Finder on after the command; none: as the
// settings say (on for an organization).
template <class Flow>
std::function<int(AppContext&, const std::vector<std::string>&)> flowCommand(Flow flow, std::optional<bool> wanted) {
  return [flow, wanted](AppContext& context, const std::vector<std::string>& arguments) {
    if (!arguments.empty()) throw AppUsageError("takes no arguments");
    AppDriveFinderPlatform platform(platformSettings(context));
    DriveFinderController controller(platform, platform.settings().environment.apiUrl);
    const Phase phase = flow(controller, context.stop);
    return finish(context, controller, platform, phase, wanted.value_or(controller.orgId().has_value()));
  };
}


}  // namespace

AppCommands driveCommands() {
  return {
      {{"drive", "on"}, "", "turn Drive in Finder on: a Drive key, the container files, one domain per bucket",
       flowCommand([](DriveFinderController& c, std::stop_token t) { return c.turnOn(t); }, true)},
      {{"drive", "off"}, "", "turn Drive in Finder off: its domains, key and files go",
       flowCommand([](DriveFinderController& c, std::stop_token t) { return c.turnOff(t); }, false)},
      {{"drive", "reset"}, "", "remove every Drive domain and key folder, then turn on afresh",
       flowCommand([](DriveFinderController& c, std::stop_token t) { return c.reset(t); }, true)},
      {{"drive", "refresh"}, "", "bring the domains in step with the Drive's buckets",
       flowCommand(
           [](DriveFinderController& c, std::stop_token t) {
             c.refreshSpaces(t);
             return c.orgId() ? Phase::on() : Phase::off();
           },
           std::nullopt)},
      // What the app does at launch: bring the domains in step, then show the row.
      {{"drive", "status"}, "", "show the Drive in Finder settings row",
       flowCommand([](DriveFinderController& c, std::stop_token t) { return c.restore(t); }, std::nullopt)},
  };
}

}  // namespace app
