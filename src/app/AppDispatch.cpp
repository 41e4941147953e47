#include <algorithm>
#include <exception>

#include "VabeKit/TerminalText.h"
#include "app/AppCommand.h"
#include "platform/tasks/Task.h"

namespace app {

namespace {

const AppCommand* commandFor(const AppCommands& commands, const std::vector<std::string>& line) {
  const AppCommand* best = nullptr;
  for (const auto& command : commands) {
    if (command.words.size() > line.size()) continue;
    if (!std::equal(command.words.begin(), command.words.end(), line.begin())) continue;
    if (!best || command.words.size() > best->words.size()) best = &command;
  }
  return best;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

std::string appUsage(const AppCommands& commands) {
  std::string text =
      "usage: vabe-app [options] COMMAND [ARGUMENTS]\n"
      "Does what the Vabe Mac app does around the Drive and the daemon, one command per call.\n"
      "\n"
      "commands:\n";
  for (const auto& command : commands) {
    std::string left = "  " + joined(command.words) + (command.arguments.empty() ? "" : " " + command.arguments);
    if (left.size() < 32) left.resize(32, ' ');
    else left += "\n" + std::string(32, ' ');
    text += left + command.summary + "\n";
  }
  text +=
      "\n"
      "options:\n"
      "  --config-dir DIR                the configuration folder (default: $QM_CONFIG_DIR, else ~/.config/qm)\n"
      "  --containers DIR                where the app-group containers lie (default: $VABE_GROUP_CONTAINERS,\n"
      "                                  else $XDG_DATA_HOME/vabe/group-containers, else ~/.local/share/...)\n";
  return text;
}

namespace {

int runCommandLine(const std::vector<std::string>& arguments, AppContext& context) {
  const AppCommands commands = allAppCommands();
  auto usageError = [&](const std::string& text) {
    context.err << "vabe-app: " << text << "\n" << appUsage(commands);
    return 2;
  };
  std::vector<std::string> line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!line.empty() || !argument.starts_with("--")) {
      line.push_back(argument);
      continue;
    }
    if (argument == "--help") {
      context.out << appUsage(commands);
      return 0;
    }
    if (argument != "--config-dir" && argument != "--containers") return usageError("unknown option " + argument);
    if (i + 1 >= arguments.size()) return usageError(argument + " needs a value");
    const std::string& value = arguments[++i];
    if (argument == "--config-dir") context.configFolder = value;
    else context.containers = value;
  }
  if (line.empty()) return usageError("no command given");
  const AppCommand* command = commandFor(commands, line);
  if (!command) return usageError("unknown command \"" + line[0] + "\"");
  const std::vector<std::string> rest(line.begin() + static_cast<std::ptrdiff_t>(command->words.size()), line.end());
  const std::string name = joined(command->words);
  try {
    return command->run(context, rest);
  } catch (const AppUsageError& error) {
    return usageError(name + ": " + error.what());
  } catch (const platform::CancellationError&) {
    context.out.flush();
    context.err << "vabe-app: " << name << ": cancelled\n";
    return 130;
  } catch (const std::exception& error) {
    context.out.flush();
    context.err << "vabe-app: " << name << ": " << error.what() << "\n";
    return 1;
  }
}

}  // namespace

int runAppCommand(const std::vector<std::string>& arguments, AppContext& context) {
  // Much of what the commands print came from the daemon, the service or the Drive: none
  // of it may steer the terminal.
  VabeKit::VisibleTextStream out(context.out), err(context.err);
  AppContext shown{out, err, context.stop, context.configFolder, context.containers, context.terminal};
  return runCommandLine(arguments, shown);
}

}  // namespace app
