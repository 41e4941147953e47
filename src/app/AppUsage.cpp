// vabe-app's usage texts: all of it for "vabe-app help", one group's or one command's
// for "vabe-app help drive" and "vabe-app drive on --help".
#include <algorithm>

#include "app/AppCommand.h"

namespace app {

namespace {

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Whole words are compared from the front: {"config"} begins "config get", {"conf"} does not. The
// size test must come first, because std::equal reads as many command words as the topic has. An
// empty topic begins every command, which is how the full usage lists them all.
bool begins(const AppCommand& command, const std::vector<std::string>& topic) {
  return topic.size() <= command.words.size() && std::equal(topic.begin(), topic.end(), command.words.begin());
}

// "  drive on                      turn Drive in Finder on ..."
std::string usageLine(std::string left, const std::string& summary) {
  // Summaries start after 32 characters. "  config get [KEY]" has 18, so 14 spaces follow; a left
  // part of 32 or more keeps its own line and the summary goes below, at the same column.
  left = "  " + left;
  if (left.size() < 32) left.resize(32, ' ');
  else left += "\n" + std::string(32, ' ');
  return left + summary + "\n";
}

std::string commandLines(const AppCommands& commands, const std::vector<std::string>& topic) {
  std::string text;
  for (const auto& command : commands)
    if (begins(command, topic))
      text += usageLine(joined(command.words) + (command.arguments.empty() ? "" : " " + command.arguments),
                        command.summary);
  return text;
}

// The README's "The app" section says the same, in the same words.
constexpr const char* optionLines =
    "options, given before the command; an option wins over its environment variable:\n"
    "  --config-dir DIR                the configuration folder: DIR, else $QM_CONFIG_DIR, else ~/.config/qm\n"
    "  --containers DIR                where the app-group containers lie: DIR, else $VABE_GROUP_CONTAINERS,\n"
    "                                  else $XDG_DATA_HOME/vabe/group-containers,\n"
    "                                  else ~/.local/share/vabe/group-containers\n"
    "  -h, --help                      this usage; COMMAND --help, or help COMMAND, one command's\n";

// help is no command of the list: the dispatcher answers it before any command runs.
constexpr const char* helpArguments = "[COMMAND]";
constexpr const char* helpSummary = "this usage, or one command's";

}  // namespace

std::string appUsage(const AppCommands& commands) {
  return "usage: vabe-app [options] COMMAND [ARGUMENTS]\n"
         "Does what the Vabe Mac app does around the Drive and the daemon, one command per call.\n"
         "\n"
         "commands:\n" +
         commandLines(commands, {}) + usageLine(std::string("help ") + helpArguments, helpSummary) + "\n" + optionLines;
}

// An empty optional means that no command begins with the topic, so the caller has to report it.
std::optional<std::string> appUsage(const AppCommands& commands, const std::vector<std::string>& topic) {
  if (topic.empty()) return appUsage(commands);
  // The lookup below would not find help, so its page is built here.
  if (topic == std::vector<std::string>{"help"})
    return std::string("usage: vabe-app [options] help ") + helpArguments + "\n" + helpSummary +
           " (also: -h, --help, COMMAND --help)\n\n" + optionLines;
  std::vector<const AppCommand*> matching;
  for (const auto& command : commands)
    if (begins(command, topic)) matching.push_back(&command);
  if (matching.empty()) return std::nullopt;
  std::string text;
  // One match is not enough: the topic must also spell out all of the command's words. {"approve"}
  // gets the command's page, while a group holding a single command still gets the group page.
  if (matching.size() == 1 && matching.front()->words.size() == topic.size()) {
    const AppCommand& command = *matching.front();
    text = "usage: vabe-app [options] " + joined(command.words) +
           (command.arguments.empty() ? "" : " " + command.arguments) + "\n" + command.summary + "\n";
    // Details must end with their own newline, or the one added at the end would not leave a blank
    // line before the options.
    if (!command.details.empty()) text += "\n" + command.details;
  } else {
    text = "usage: vabe-app [options] " + joined(topic) + " COMMAND [ARGUMENTS]\n\ncommands:\n" +
           commandLines(commands, topic);
    // The details follow the listing in the same order, and commands without them are skipped.
    for (const AppCommand* command : matching)
      if (!command->details.empty()) text += "\n" + command->details;
  }
  return text + "\n" + optionLines;
}

}  // namespace app
