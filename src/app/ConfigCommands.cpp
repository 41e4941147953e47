// vabe-app's commands over the daemon's configuration file (vabe.json in the
// configuration folder) and the PATH the app gives the daemon.
#include <cstdlib>
#include <functional>
#include <map>
#include <system_error>

#include "VabeKit/daemon/LoginShell.h"
#include "VabeKit/daemon/LoginShellRunner.h"
#include "VabeKit/daemon/VabeConfigFile.h"
#include "VabeKit/model/DriveText.h"
#include "VabeKit/service/Paths.h"
#include "app/AppCommand.h"
#include "app/AppFiles.h"
#include "app/AppService.h"
#include "platform/posix/ProcessEnvironment.h"

namespace app {

namespace {

using VabeKit::KeepAwakeMode;
using VabeKit::ProviderKind;
using VabeKit::VabeConfigFile;
namespace fs = std::filesystem;

// How long the login shell may take to read its start-up files.
constexpr std::chrono::seconds loginShellLimit{15};

fs::path configFile(const AppContext& context) { return configPaths(context).config(); }

// The file as it is now: read right before each edit, so that an edit keeps
// whatever the daemon or another app wrote since.
VabeConfigFile load(const fs::path& file) { return loadConfigFile(file); }

std::string onOff(bool value) { return value ? "true" : "false"; }

// vabe.json holds UTF-8 text only.
void requireText(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments)
    if (!VabeKit::DriveText::isValidUtf8(argument)) throw AppUsageError("takes UTF-8 text only");
}

bool booleanArgument(const std::string& key, const std::string& value) {
  if (value == "true" || value == "on" || value == "yes") return true;
  if (value == "false" || value == "off" || value == "no") return false;
  throw AppUsageError(key + " is true or false, not \"" + value + "\"");
}

// One setting as the commands name it: how to show it and, unless it is only
// shown, how to change it from the command line's words.
struct Setting {
  std::string key;
  std::string values;  // what it takes, for messages and the list
  std::function<std::optional<std::string>(const VabeConfigFile&)> get;
  std::function<void(VabeConfigFile&, const std::vector<std::string>&)> set;  // empty: shown only
  std::size_t fewest = 1, most = 1;                                            // how many words `set` takes
};

std::string deviceText(const VabeConfigFile::Device& device) {
  return device.name + " (" + device.slug + ", id " + device.id + ")";
}

std::string joinedRoots(const std::vector<std::string>& roots) {
  std::string text;
  for (const auto& root : roots) text += (text.empty() ? "" : "\n") + root;
  return text;
}

std::vector<Setting> fixedSettings() {
  std::vector<Setting> settings = {
      {"origin", "a Quillmere origin", [](const auto& c) { return c.origin(); },
       [](auto& c, const auto& v) { c.setOrigin(v[0]); }},
      {"device", "ID SLUG [NAME]",
       [](const auto& c) {
         const auto device = c.device();
         return device ? std::optional(deviceText(*device)) : std::nullopt;
       },
       [](auto& c, const auto& v) { c.setDevice({v[0], v[1], v.size() > 2 ? v[2] : v[1]}); }, 2, 3},
      {"paused", "true or false", [](const auto& c) { return onOff(c.paused()); },
       [](auto& c, const auto& v) { c.setPaused(booleanArgument("paused", v[0])); }},
      {"keepAwake.mode", "working or always", [](const auto& c) { return std::string(c.keepAwakeMode().rawValue()); },
       [](auto& c, const auto& v) {
         const auto mode = KeepAwakeMode::make(v[0]);
         if (!mode) throw AppUsageError("keepAwake.mode is working or always, not \"" + v[0] + "\"");
         c.setKeepAwakeMode(*mode);
       }},
      {"keepAwake.onBattery", "true or false", [](const auto& c) { return onOff(c.keepAwakeOnBattery()); },
       [](auto& c, const auto& v) { c.setKeepAwakeOnBattery(booleanArgument("keepAwake.onBattery", v[0])); }},
      {"notifications.approvals", "true or false", [](const auto& c) { return onOff(c.approvalNotifications()); },
       [](auto& c, const auto& v) { c.setApprovalNotifications(booleanArgument("notifications.approvals", v[0])); }},
  };
  for (ProviderKind kind : ProviderKind::allCases()) {
    const std::string key = "providers." + std::string(kind.rawValue()) + ".enabled";
    settings.push_back({key, kind == ProviderKind::mcp ? "true or false (every listed server)" : "true or false",
                        [kind](const auto& c) { return onOff(c.isEnabled(kind)); },
                        [kind, key](auto& c, const auto& v) { c.setEnabled(kind, booleanArgument(key, v[0])); }});
  }
  settings.push_back({"providers.shell.roots", "see config add-root and config remove-root",
                      [](const auto& c) { return joinedRoots(c.shellRoots()); }, {}});
  return settings;
}

// The fixed settings, then one per MCP server the file lists.
std::vector<Setting> settingsOf(const VabeConfigFile& config) {
  std::vector<Setting> settings = fixedSettings();
  std::vector<std::string> seen;
  for (const auto& server : config.mcpServers()) {
    if (std::find(seen.begin(), seen.end(), server.slug) != seen.end()) continue;
    seen.push_back(server.slug);
    const std::string key = "mcp." + server.slug + ".enabled";
    settings.push_back({key, "true or false", [enabled = server.enabled](const auto&) { return onOff(enabled); },
                        [slug = server.slug, key](auto& c, const auto& v) {
                          c.setMcpServer(slug, booleanArgument(key, v[0]));
                        }});
  }
  return settings;
}

const Setting& settingNamed(const std::vector<Setting>& settings, const std::string& key) {
  for (const auto& setting : settings)
    if (setting.key == key) return setting;
  throw AppUsageError("unknown setting \"" + key + "\"");
}

// The settings, for `help config`.
std::string settingsList() {
  std::string text = "settings (config get KEY, config set KEY VALUE):\n";
  auto line = [&](const std::string& key, const std::string& values) {
    std::string left = "  " + key;
    left.resize(std::max<std::size_t>(left.size() + 1, 32), ' ');
    text += left + values + "\n";
  };
  for (const auto& setting : fixedSettings()) line(setting.key, setting.values);
  line("mcp.SLUG.enabled", "true or false, one for each MCP server vabe.json lists");
  return text;
}

int configGet(AppContext& context, const std::vector<std::string>& arguments) {
  if (arguments.size() > 1) throw AppUsageError("takes at most one KEY, not also \"" + arguments[1] + "\"");
  const VabeConfigFile config = load(configFile(context));
  const auto settings = settingsOf(config);
  if (arguments.empty()) {
    for (const auto& setting : settings) {
      std::string value = setting.get(config).value_or("(not set)");
      if (value.empty()) value = "(none)";
      for (std::size_t at = 0; (at = value.find('\n', at)) != std::string::npos; at += 2) value.replace(at, 1, ", ");
      context.out << setting.key << " " << value << "\n";
    }
    return 0;
  }
  const Setting& setting = settingNamed(settings, arguments[0]);
  const auto value = setting.get(config);
  if (!value) throw std::runtime_error(setting.key + " is not set");
  if (!value->empty()) context.out << *value << "\n";
  return 0;
}

int configSet(AppContext& context, const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw AppUsageError("needs a KEY and a VALUE");
  requireText(arguments);
  const fs::path file = configFile(context);
  VabeConfigFile config = load(file);
  const auto settings = settingsOf(config);
  const Setting& setting = settingNamed(settings, arguments[0]);
  if (!setting.set) throw AppUsageError(setting.key + " is not set this way: " + setting.values);
  const std::vector<std::string> values(arguments.begin() + 1, arguments.end());
  if (values.size() < setting.fewest) throw AppUsageError(setting.key + " takes " + setting.values + "; too few words were given");
  if (values.size() > setting.most)
    throw AppUsageError(setting.key + " takes " + setting.values + ", not also \"" + values[setting.most] + "\"");
  setting.set(config, values);
  config.writeTo(file);
  return 0;
}

int configAddRoot(AppContext& context, const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw AppUsageError("needs at least one PATH");
  requireText(arguments);
  // A folder that is not there is a typo more often than one yet to be made.
  for (const auto& argument : arguments) {
    std::error_code error;
    const auto status = fs::status(argument, error);
    if (!fs::exists(status))
      throw std::runtime_error("there is no folder \"" + argument + "\"" +
                               (error && error != std::errc::no_such_file_or_directory ? " (" + error.message() + ")" : "") +
                               "; nothing was changed");
    if (!fs::is_directory(status))
      throw std::runtime_error("\"" + argument + "\" is not a folder; nothing was changed");
  }
  const fs::path file = configFile(context);
  VabeConfigFile config = load(file);
  const bool wasOn = config.isEnabled(ProviderKind::shell);
  config.addShellRoots(std::vector<fs::path>(arguments.begin(), arguments.end()), VabeKit::homeFolder());
  config.writeTo(file);
  context.out << joinedRoots(config.shellRoots()) << "\n";
  if (!wasOn) context.out << "The shell provider was off; it is on now (providers.shell.enabled true).\n";
  return 0;
}

int configRemoveRoot(AppContext& context, const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw AppUsageError("needs one ROOT, as config get providers.shell.roots shows it");
  if (arguments.size() > 1) throw AppUsageError("takes one ROOT, not also \"" + arguments[1] + "\"");
  const fs::path file = configFile(context);
  VabeConfigFile config = load(file);
  const auto before = config.shellRoots();
  if (std::find(before.begin(), before.end(), arguments[0]) == before.end())
    throw std::runtime_error("\"" + arguments[0] + "\" is not a shared folder; the folders are: " +
                             (before.empty() ? "none" : joinedRoots(before)));
  const bool wasOn = config.isEnabled(ProviderKind::shell);
  config.removeShellRoot(arguments[0]);
  config.writeTo(file);
  context.out << "No longer shared: " << arguments[0] << "\n";
  if (wasOn && !config.isEnabled(ProviderKind::shell))
    context.out << "No folder is shared now; the shell provider is off (providers.shell.enabled false).\n";
  return 0;
}

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

int printDaemonPath(AppContext& context, const std::vector<std::string>& arguments) {
  expectNoArguments(arguments);
  std::optional<std::string> login;
  try {
    const auto shell = VabeKit::LoginShellRunner::userShell(environmentValue("SHELL"));
    login = VabeKit::LoginShellRunner::loginPath(
        shell, {platform::currentEnvironment(), loginShellLimit, VabeKit::LoginShellRunner::systemShellsFile},
        context.stop);
  } catch (const VabeKit::LoginShellError& error) {
    context.err << "vabe-app: path: " << error.what() << "; its folders are left out\n";
  } catch (const std::system_error& error) {
    context.err << "vabe-app: path: " << error.what() << "; the login shell's folders are left out\n";
  }
  context.out << VabeKit::LoginShell::daemonPath(login, environmentValue("PATH"), VabeKit::homeFolder()) << "\n";
  return 0;
}

}  // namespace

AppCommands configCommands() {
  return {
      {{"config", "get"}, "[KEY]", "show a setting of vabe.json, or all of them", configGet},
      {{"config", "set"}, "KEY VALUE", "change a setting of vabe.json", configSet, settingsList()},
      {{"config", "add-root"}, "PATH...", "share folders with agents through the shell provider", configAddRoot},
      {{"config", "remove-root"}, "ROOT", "stop sharing a folder", configRemoveRoot},
      {{"path"}, "", "print the PATH the daemon gets: the login shell's, then fixed and inherited folders",
       printDaemonPath},
  };
}

}  // namespace app
