#include <algorithm>
#include <exception>

#include "VabeKit/TerminalText.h"
#include "app/AppCommand.h"
#include "platform/tasks/Task.h"

namespace app {

namespace {

using VabeKit::quotedText;

const AppCommand* commandFor(const AppCommands& commands, const std::vector<std::string>& line) {
  const AppCommand* best = nullptr;
  for (const auto& command : commands) {
    if (command.words.size() > line.size()) continue;
    if (!std::equal(command.words.begin(), command.words.end(), line.begin())) continue;
    if (!best || command.words.size() > best->words.size()) best = &command;
  }
  return best;
}

// The words that follow `group` in the commands that begin with it: {"on", "off", ...}
// for "drive"; empty when no command of several words begins with it.
std::vector<std::string> groupWords(const AppCommands& commands, const std::string& group) {
  std::vector<std::string> words;
  for (const auto& command : commands)
    if (command.words.size() > 1 && command.words[0] == group) words.push_back(command.words[1]);
  return words;
}

// "on, off, reset or status"
std::string listed(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return text;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

bool asksForHelp(const std::string& word) { return word == "-h" || word == "--help"; }

bool isOption(const std::string& word) { return word == "--config-dir" || word == "--containers"; }

// One line that says what is wrong, one that says where the usage is; never the usage itself.
// The line names words the user typed: whatever they hold, it stays one line.
int usageError(AppContext& context, const std::string& text, const std::string& topic) {
  context.err << "vabe-app: " << VabeKit::visibleText(text) << "\n"
              << "run \"vabe-app help" << (topic.empty() ? "" : " " + topic) << "\" for "
              << (topic.empty() ? "the usage" : "its usage") << "\n";
  return 2;
}

int help(AppContext& context, const AppCommands& commands, const std::vector<std::string>& topic) {
  const auto usage = appUsage(commands, topic);
  if (!usage) {
    // "help drive on x", "help help x": a whole command, then a word it does not have.
    if (topic[0] == "help") return usageError(context, "help: one word too many: " + quotedText(topic[1]), "help");
    if (const AppCommand* command = commandFor(commands, topic))
      return usageError(context, "help: one word too many: " + quotedText(topic[command->words.size()]),
                        joined(command->words));
    const auto group = groupWords(commands, topic[0]);
    if (topic.size() > 1 && !group.empty())
      return usageError(context, "help: unknown " + topic[0] + " command " + quotedText(topic[1]), topic[0]);
    return usageError(context, "help: unknown command " + quotedText(joined(topic)), "");
  }
  context.out << *usage;
  return 0;
}

int runCommandLine(const std::vector<std::string>& arguments, AppContext& context) {
  const AppCommands commands = allAppCommands();
  std::vector<std::string> line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!line.empty() || !argument.starts_with("-")) {
      line.push_back(argument);
      continue;
    }
    if (asksForHelp(argument)) return help(context, commands, {});
    if (!isOption(argument)) return usageError(context, "unknown option " + quotedText(argument), "");
    if (i + 1 >= arguments.size()) return usageError(context, argument + " needs a value: a folder", "");
    const std::string& value = arguments[++i];
    if (value.empty()) return usageError(context, argument + " needs a value: a folder, not the empty text", "");
    if (argument == "--config-dir") context.configFolder = value;
    else context.containers = value;
  }
  if (line.empty()) return usageError(context, "no command given", "");
  if (line[0] == "help") {
    if (line.size() > 1 && asksForHelp(line[1])) return help(context, commands, {"help"});
    return help(context, commands, std::vector<std::string>(line.begin() + 1, line.end()));
  }

  const AppCommand* command = commandFor(commands, line);
  const std::string& topic = line[0];
  if (!command) {
    const auto group = groupWords(commands, topic);
    if (group.empty()) return usageError(context, "unknown command " + quotedText(topic), "");
    if (line.size() == 1) return usageError(context, topic + " needs a command: " + listed(group), topic);
    if (asksForHelp(line[1])) return help(context, commands, {topic});
    return usageError(context, "unknown " + topic + " command " + quotedText(line[1]), topic);
  }
  const std::vector<std::string> rest(line.begin() + static_cast<std::ptrdiff_t>(command->words.size()), line.end());
  const std::string name = joined(command->words);
  if (!rest.empty() && asksForHelp(rest[0])) return help(context, commands, command->words);
  for (const auto& argument : rest)
    if (isOption(argument))
      return usageError(context, argument + " goes before the command: vabe-app " + argument + " DIR " + name, "");
  try {
    return command->run(context, rest);
  } catch (const AppUsageError& error) {
    return usageError(context, name + ": " + error.what(), topic);
  } catch (const platform::CancellationError&) {
    context.out.flush();
    context.err << "vabe-app: " << name << ": cancelled\n";
    return 130;
  } catch (const std::exception& error) {
    context.out.flush();
    // A failure is one line, whatever the names of files, servers or answers in it hold.
    context.err << "vabe-app: " << name << ": " << VabeKit::visibleText(error.what()) << "\n";
    return 1;
  }
}

}  // namespace

void expectNoArguments(const std::vector<std::string>& arguments) {
  if (!arguments.empty()) throw AppUsageError("takes no arguments, not " + quotedText(arguments[0]));
}

int runAppCommand(const std::vector<std::string>& arguments, AppContext& context) {
  // Much of what the commands print came from the daemon, the service or the Drive: none
  // of it may steer the terminal.
  VabeKit::VisibleTextStream out(context.out), err(context.err);
  AppContext shown{out, err, context.stop, context.configFolder, context.containers, context.terminal};
  return runCommandLine(arguments, shown);
}

}  // namespace app
