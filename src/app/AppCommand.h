#pragma once
// vabe-app's commands. Each group of commands lives in a file of its own and
// gives its list (see AppCommands.cpp); the dispatcher picks the command whose
// words begin the command line, the longest first.
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace app {

// What every command is given.
struct AppContext {
  std::ostream& out;
  std::ostream& err;
  std::stop_token stop;                              // stopped by Ctrl-C
  std::optional<std::string> configFolder;          // --config-dir, as the app passes it (empty = absent)
  std::optional<std::filesystem::path> containers;  // --containers: where the app-group containers lie
  bool terminal = false;                             // `out` is a terminal
};

struct AppCommand {
  std::vector<std::string> words;  // {"daemon", "status"}
  std::string arguments;           // how its arguments read, for the usage text: "KEY [VALUE]"
  std::string summary;             // one line
  // Gives the exit status (0 done, 1 failed). Throws AppUsageError for
  // arguments it does not understand; any other failure is shown as its text.
  std::function<int(AppContext&, const std::vector<std::string>& arguments)> run;
  std::string details = {};  // more lines for its own usage (help COMMAND), or none
};

using AppCommands = std::vector<AppCommand>;

// Arguments a command does not understand. The text names the word that is wrong; the
// user gets it on one line, and a pointer to the command's usage on the next.
class AppUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws AppUsageError naming the first argument, if there is one.
void expectNoArguments(const std::vector<std::string>& arguments);

// Every command of vabe-app, group by group.
AppCommands allAppCommands();

// Runs one command line; gives the exit status: 0 done, 1 failed, 2 not
// understood, 128 + the signal after Ctrl-C.
int runAppCommand(const std::vector<std::string>& arguments, AppContext& context);

// The usage of every command; of the commands whose words begin with `topic` (one
// group, or one command, or help itself); none when no command begins so.
std::string appUsage(const AppCommands& commands);
std::optional<std::string> appUsage(const AppCommands& commands, const std::vector<std::string>& topic);

}  // namespace app
