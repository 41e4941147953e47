// vabe-app's commands over the daemon's configuration file (vabe.json in the
// configuration folder) and the PATH the app gives the daemon.
#include <cstdlib>
#include <functional>
#include <map>
#include <system_error>

#include "VabeKit/TerminalText.h"
#include "VabeKit/daemon/LoginShell.h"
#include "VabeKit/daemon/LoginShellRunner.h"
#include "VabeKit/daemon/VabeConfigFile.h"
#include "VabeKit/model/DriveText.h"
#include "VabeKit/service/Paths.h"
#include "app/AppCommand.h"
#include "app/AppFiles.h"
#include "app/AppService.h"
#include "platform/net/URLRules.h"
#include "platform/posix/ProcessEnvironment.h"

namespace app {

namespace {

using VabeKit::KeepAwakeMode;
using VabeKit::ProviderKind;
using VabeKit::quotedText;
using VabeKit::VabeConfigFile;
using VabeKit::visibleText;
namespace fs = std::filesystem;

// How long the login shell may take to read its start-up files.
constexpr std::chrono::seconds loginShellLimit{15};

fs::path configFile(const AppContext& context) { return configPaths(context).config(); }

// The file as it is now: read right before each edit, so that an edit keeps
// whatever the daemon or another app wrote since.
VabeConfigFile load(const fs::path& file) { return loadConfigFile(file); }

std::string onOff(bool value) { return value ? "true" : "false"; }

// vabe.json holds UTF-8 text only. The word is named with its bytes shown, so the user
// sees which of several it is and where it goes wrong.
void requireText(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments)
    if (!VabeKit::DriveText::isValidUtf8(argument))
      throw AppUsageError("takes UTF-8 text only, not " + quotedText(argument));
}

bool booleanArgument(const std::string& key, const std::string& value) {
  if (value == "true" || value == "on" || value == "yes") return true;
  if (value == "false" || value == "off" || value == "no") return false;
  throw AppUsageError(key + " is true or false, not " + quotedText(value));
}

// Where approve and deny send the user's session: an http or https URL, and plain http
// only to this machine, which is all they will send a session to. The text is stored as
// it is given.
const std::string& originArgument(const std::string& value) {
  const auto url = platform::acceptedURL(value);
  if (url && platform::isSecureOrLoopback(*url)) return value;
  throw AppUsageError("origin is an https URL, or an http one to this machine (your session goes there), not " +
                      quotedText(value));
}

bool holds(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// "~/src, /srv/work": names from the file, each shown as one line's part.
std::string listed(const std::vector<std::string>& texts) {
  std::string text;
  for (const auto& item : texts) text += (text.empty() ? "" : ", ") + visibleText(item);
  return text;
}

// What `config get` shows of a setting: its value, or one item per shared folder; none
// when the setting is not set.
using Shown = std::optional<std::vector<std::string>>;

// A setting of one value.
template <class Get>
std::function<Shown(const VabeConfigFile&)> one(Get get) {
  return [get](const VabeConfigFile& config) -> Shown {
    const std::optional<std::string> value = get(config);
    if (!value) return std::nullopt;
    return std::vector<std::string>{*value};
  };
}

// One setting as the commands name it: how to show it and, unless it is only
// shown, how to change it from the command line's words.
struct Setting {
  std::string key;
  std::string values;  // what it takes, for messages and the list
  std::function<Shown(const VabeConfigFile&)> get;
  std::function<void(VabeConfigFile&, const std::vector<std::string>&)> set;  // empty: shown only
  std::size_t fewest = 1, most = 1;                                            // how many words `set` takes
};

std::string deviceText(const VabeConfigFile::Device& device) {
  return device.name + " (" + device.slug + ", id " + device.id + ")";
}

std::vector<Setting> fixedSettings() {
  std::vector<Setting> settings = {
      {"origin", "an https URL (http only to this machine)",
       one([](const VabeConfigFile& c) { return c.origin(); }),
       [](auto& c, const auto& v) { c.setOrigin(originArgument(v[0])); }},
      {"device", "ID SLUG [NAME]",
       one([](const VabeConfigFile& c) {
         const auto device = c.device();
         return device ? std::optional(deviceText(*device)) : std::nullopt;
       }),
       [](auto& c, const auto& v) { c.setDevice({v[0], v[1], v.size() > 2 ? v[2] : v[1]}); }, 2, 3},
      {"paused", "true or false", one([](const VabeConfigFile& c) { return onOff(c.paused()); }),
       [](auto& c, const auto& v) { c.setPaused(booleanArgument("paused", v[0])); }},
      {"keepAwake.mode", "working or always",
       one([](const VabeConfigFile& c) { return std::string(c.keepAwakeMode().rawValue()); }),
       [](auto& c, const auto& v) {
         const auto mode = KeepAwakeMode::make(v[0]);
         if (!mode) throw AppUsageError("keepAwake.mode is working or always, not " + quotedText(v[0]));
         c.setKeepAwakeMode(*mode);
       }},
      {"keepAwake.onBattery", "true or false", one([](const VabeConfigFile& c) { return onOff(c.keepAwakeOnBattery()); }),
       [](auto& c, const auto& v) { c.setKeepAwakeOnBattery(booleanArgument("keepAwake.onBattery", v[0])); }},
      {"notifications.approvals", "true or false",
       one([](const VabeConfigFile& c) { return onOff(c.approvalNotifications()); }),
       [](auto& c, const auto& v) { c.setApprovalNotifications(booleanArgument("notifications.approvals", v[0])); }},
  };
  for (ProviderKind kind : ProviderKind::allCases()) {
    const std::string key = "providers." + std::string(kind.rawValue()) + ".enabled";
    settings.push_back({key, kind == ProviderKind::mcp ? "true or false (every listed server)" : "true or false",
                        one([kind](const VabeConfigFile& c) { return onOff(c.isEnabled(kind)); }),
                        [kind, key](auto& c, const auto& v) { c.setEnabled(kind, booleanArgument(key, v[0])); }});
  }
  settings.push_back({"providers.shell.roots", "see config add-root and config remove-root",
                      [](const VabeConfigFile& c) -> Shown { return c.shellRoots(); }, {}});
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
    settings.push_back({key, "true or false", one([enabled = server.enabled](const VabeConfigFile&) { return onOff(enabled); }),
                        [slug = server.slug, key](auto& c, const auto& v) {
                          c.setMcpServer(slug, booleanArgument(key, v[0]));
                        }});
  }
  return settings;
}

const Setting& settingNamed(const std::vector<Setting>& settings, const std::string& key) {
  for (const auto& setting : settings)
    if (setting.key == key) return setting;
  throw AppUsageError("unknown setting " + quotedText(key));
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

// Every value and key shown comes from vabe.json, which the daemon and other programs
// write too: each is shown escaped, so that one setting stays one line.
int configGet(AppContext& context, const std::vector<std::string>& arguments) {
  if (arguments.size() > 1) throw AppUsageError("takes at most one KEY, not also " + quotedText(arguments[1]));
  const VabeConfigFile config = load(configFile(context));
  const auto settings = settingsOf(config);
  if (arguments.empty()) {
    for (const auto& setting : settings) {
      const Shown value = setting.get(config);
      const std::string text = value ? listed(*value) : "(not set)";
      context.out << visibleText(setting.key) << " " << (text.empty() ? "(none)" : text) << "\n";
    }
    return 0;
  }
  const Setting& setting = settingNamed(settings, arguments[0]);
  const Shown value = setting.get(config);
  if (!value) throw std::runtime_error(setting.key + " is not set");
  // An empty list says so, as the whole listing does, rather than print nothing.
  if (value->empty()) context.out << "(none)\n";
  for (const auto& item : *value) context.out << visibleText(item) << "\n";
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
    throw AppUsageError(setting.key + " takes " + setting.values + ", not also " + quotedText(values[setting.most]));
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
      throw std::runtime_error("there is no folder " + quotedText(argument) +
                               (error && error != std::errc::no_such_file_or_directory ? " (" + error.message() + ")" : "") +
                               "; nothing was changed");
    if (!fs::is_directory(status))
      throw std::runtime_error(quotedText(argument) + " is not a folder; nothing was changed");
  }
  const fs::path file = configFile(context);
  const fs::path home = VabeKit::homeFolder();
  VabeConfigFile config = load(file);
  const bool wasOn = config.isEnabled(ProviderKind::shell);
  const auto before = config.shellRoots();
  config.addShellRoots(std::vector<fs::path>(arguments.begin(), arguments.end()), home);
  config.writeTo(file);
  // Each folder once, as it is stored, and whether this call shared it.
  std::vector<std::string> told;
  for (const auto& argument : arguments) {
    const std::string root = VabeConfigFile::tildify(argument, home);
    if (holds(told, root)) continue;
    told.push_back(root);
    context.out << (holds(before, root) ? "Already shared: " : "Now shared: ") << visibleText(root) << "\n";
  }
  if (!wasOn) context.out << "The shell provider was off; it is on now (providers.shell.enabled true).\n";
  return 0;
}

// ROOT as `config get providers.shell.roots` shows it, or the path of the folder, read as
// add-root reads it (a relative path from the current folder, a path in the home folder
// stored under ~), so that a folder is removed as it was added.
int configRemoveRoot(AppContext& context, const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty())
    throw AppUsageError("needs one ROOT, as config get providers.shell.roots shows it");
  if (arguments.size() > 1) throw AppUsageError("takes one ROOT, not also " + quotedText(arguments[1]));
  const std::string& given = arguments[0];
  const fs::path file = configFile(context);
  VabeConfigFile config = load(file);
  const auto before = config.shellRoots();
  const std::string resolved = VabeConfigFile::tildify(given, VabeKit::homeFolder());
  const std::string root = holds(before, given) ? given : resolved;
  if (!holds(before, root))
    throw std::runtime_error(quotedText(given) + (resolved == given ? "" : " (" + visibleText(resolved) + ")") +
                             " is not a shared folder; the folders are: " + (before.empty() ? "none" : listed(before)));
  const bool wasOn = config.isEnabled(ProviderKind::shell);
  config.removeShellRoot(root);
  config.writeTo(file);
  context.out << "No longer shared: " << visibleText(root) << "\n";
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
    context.err << "vabe-app: path: " << visibleText(error.what()) << "; its folders are left out\n";
  } catch (const std::system_error& error) {
    context.err << "vabe-app: path: " << visibleText(error.what()) << "; the login shell's folders are left out\n";
  }
  // Folders from the login shell and the environment: one line, whatever they are named.
  context.out << visibleText(VabeKit::LoginShell::daemonPath(login, environmentValue("PATH"), VabeKit::homeFolder()))
              << "\n";
  return 0;
}

}  // namespace

AppCommands configCommands() {
  return {
      {{"config", "get"}, "[KEY]", "show a setting of vabe.json, or all of them", configGet},
      {{"config", "set"}, "KEY VALUE", "change a setting of vabe.json", configSet, settingsList()},
      {{"config", "add-root"}, "PATH...", "share folders with agents through the shell provider", configAddRoot,
       "config add-root stores each folder by its full path, under ~ when it lies in the home\n"
       "folder, and says of each whether it is now shared or was already.\n"},
      {{"config", "remove-root"}, "ROOT", "stop sharing a folder", configRemoveRoot,
       "config remove-root takes ROOT as config get providers.shell.roots shows it, or the\n"
       "folder's path as config add-root took it (a relative path from the current folder).\n"},
      {{"path"}, "", "print the PATH the daemon gets: the login shell's, then fixed and inherited folders",
       printDaemonPath},
  };
}

}  // namespace app
