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
};

using AppCommands = std::vector<AppCommand>;

// Arguments a command does not understand: the user gets the text and the usage.
class AppUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every command of vabe-app, group by group.
AppCommands allAppCommands();

// Runs one command line; gives the exit status: 0 done, 1 failed, 2 not
// understood, 128 + the signal after Ctrl-C.
int runAppCommand(const std::vector<std::string>& arguments, AppContext& context);

std::string appUsage(const AppCommands& commands);

}  // namespace app
