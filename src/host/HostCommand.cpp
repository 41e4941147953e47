#include "host/HostCommand.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/model/DriveText.h"
#include "host/DriveHost.h"
#include "host/HostDomains.h"
#include "host/HostFailure.h"
#include "host/HostUnusedState.h"
#include "VabeKit/TerminalText.h"
#include "platform/fileprovider/FileProviderError.h"
#include "platform/tasks/Task.h"

namespace host {

namespace {

std::optional<long long> number(const std::string& text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// One line of the usage: a command's form and what it does ("\n" breaks the text).
struct UsageLine {
  std::string_view command, form, text;
};

constexpr UsageLine usageLines[] = {
    {"list", "list [FOLDER]", "the folder's items, listed page by page"},
    {"get", "get PATH LOCAL", "fetch a file's contents into LOCAL (a file, or a folder to put it in)"},
    {"put", "put LOCAL PATH",
     "upload the file LOCAL as PATH (missing folders are made); over a stored file,\n"
     "edit it; PATH ending in \"/\" or naming a folder: into it, under LOCAL's name"},
    {"put", "put -r LOCAL PATH",
     "upload the folder LOCAL and everything in it as PATH, several files at a\n"
     "time; symbolic links and special files are skipped"},
    {"mv", "mv FROM TO", "rename or move; TO may name a folder to move into"},
    {"rm", "rm [-r] PATH", "delete a file, or a folder (-r: with everything beneath it)"},
    {"reimport", "reimport PATH", "ask whether PATH is stored already, as the system does for a file it finds"},
    {"changes", "changes", "the changes since the anchor the host keeps"},
    {"domains", "domains", "the domains the app registered, with their names in Finder"},
    {"help", "help [COMMAND]", "this text, or one command's (also: -h, --help, COMMAND --help)"},
};

// How many words each command takes after its options, and what they are called.
struct CommandShape {
  std::string_view name;
  std::size_t least, most;
  std::vector<std::string_view> words;
  bool recursive = false;  // takes -r
  // The words an empty one cannot stand for: a local path (never ""), or a
  // Drive path where the top of the Drive, which "" names, cannot be meant.
  std::vector<std::string_view> neverEmpty = {};
};

const std::vector<CommandShape>& commandShapes() {
  static const std::vector<CommandShape> shapes{
      {"list", 0, 1, {"FOLDER"}},
      {"get", 2, 2, {"PATH", "LOCAL"}, false, {"PATH", "LOCAL"}},
      {"put", 2, 2, {"LOCAL", "PATH"}, true, {"LOCAL"}},
      {"mv", 2, 2, {"FROM", "TO"}, false, {"FROM"}},
      {"rm", 1, 1, {"PATH"}, true, {"PATH"}},
      {"reimport", 1, 1, {"PATH"}, false, {"PATH"}},
      {"changes", 0, 0, {}},
      {"domains", 0, 0, {}},
      {"help", 0, 1, {"COMMAND"}}};
  return shapes;
}

const CommandShape* shapeOf(std::string_view name) {
  for (const auto& shape : commandShapes()) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

std::string usageEntry(const UsageLine& line) {
  std::string text = "  " + std::string(line.form);
  text.resize(std::max<std::size_t>(text.size() + 1, 24), ' ');
  for (const char c : line.text) text += c == '\n' ? std::string("\n") + std::string(24, ' ') : std::string(1, c);
  return text + "\n";
}

const std::string pathsNote =
    "PATH and FOLDER are paths on the Drive, \"/\" or \"\" for its top. After \"--\" no word is an option:\n"
    "\"list -- --help\" lists a folder named \"--help\".\n";

// What a put's status says when the Drive held a newer version of a file it edits.
const std::string conflictNote =
    "When the Drive holds a newer version of a file being edited, that version stays, these bytes go\n"
    "up beside it as a conflicted copy, and put (also put -r, for any file) ends with status 3.\n";

}  // namespace

std::string hostUsage() {
  std::string commands;
  for (const auto& line : usageLines) commands += usageEntry(line);
  return "usage: vabe-drive-host [options] [--domain ORG/BUCKET] COMMAND [ARGUMENTS]\n"
         "Plays the File Provider system for one Drive domain, one command per call.\n"
         "\n"
         "commands:\n" +
         commands + pathsNote +
         "\n"
         "options (before or after the command):\n"
         "  -h, --help            this text; after a command, that command's usage\n"
         "  --domain ORG/BUCKET   the domain: organization id and bucket (default: the only one the app registered)\n"
         "  --containers DIR      where the app-group containers lie (default: $VABE_GROUP_CONTAINERS,\n"
         "                        else $XDG_DATA_HOME/vabe/group-containers, else ~/.local/share/...)\n"
         "  --page-size N         the page size the host suggests to the extension\n"
         "  --timeout SECONDS     the longest time a request may go without progress (default: 600)\n"
         "An option on the command line wins over its environment variable.\n"
         "\n"
         "exit status: 0 done; 1 failed; 2 the command line was not understood; 3 a put is done, but bytes\n"
         "of it went into a conflicted copy beside a newer version on the Drive; 128 + the signal when\n"
         "interrupted (130 for Ctrl-C, 143 for SIGTERM).\n";
}

std::string commandUsage(const std::string& name) {
  std::string text;
  for (const auto& line : usageLines) {
    if (line.command != name) continue;
    text += (text.empty() ? "usage: vabe-drive-host [options] " : "       vabe-drive-host [options] ") +
            std::string(line.form) + "\n";
  }
  if (text.empty()) return hostUsage();
  for (const auto& line : usageLines) {
    if (line.command == name) text += usageEntry(line);
  }
  if (name != "help" && name != "changes" && name != "domains") text += pathsNote;
  if (name == "put") text += conflictNote;
  return text + "The options (--domain, --containers, --page-size, --timeout): vabe-drive-host help\n";
}

namespace {

// What was asked, for "could not <action>".
std::string actionOf(const std::string& name, const std::vector<std::string>& given) {
  const std::string first = given.empty() ? "" : given[0];
  if (name == "list") return "list " + (first.empty() ? std::string("the top of the Drive") : VabeKit::quotedText(first));
  if (name == "get") return "fetch " + VabeKit::quotedText(first) + " into " + VabeKit::quotedText(given.at(1));
  if (name == "put") return "upload " + VabeKit::quotedText(first) + " to " + VabeKit::quotedText(given.at(1));
  if (name == "mv") return "move " + VabeKit::quotedText(first) + " to " + VabeKit::quotedText(given.at(1));
  if (name == "rm") return "delete " + VabeKit::quotedText(first);
  if (name == "reimport") return "re-import " + VabeKit::quotedText(first);
  if (name == "domains") return "list the domains the app registered";
  return "ask the Drive for its changes";
}

// A command line that cannot be carried out as it stands: the word that is wrong,
// in the words of its command, and which usage to read.
struct UsageError {
  std::string reason;
  std::string command;  // the command whose usage helps; "" for the whole usage
};

// What the command line asks for.
struct CommandLine {
  std::string name;                 // the command; "" when none was given
  std::vector<std::string> operands;
  bool recursive = false;           // -r
  bool help = false;                // -h or --help
  std::optional<UsageError> error;  // the first word that was wrong
};

// Reads options wherever they stand until "--", the command and its words.
CommandLine readCommandLine(const std::vector<std::string>& arguments, DriveHostSettings& settings) {
  CommandLine line;
  const auto fail = [&](std::string reason, bool ofCommand) {
    if (!line.error) line.error = UsageError{std::move(reason), ofCommand ? line.name : ""};
  };
  bool options = true;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options && argument == "--") {
      options = false;
      continue;
    }
    if (!options || argument.size() < 2 || argument[0] != '-') {
      if (line.name.empty()) line.name = argument;
      else line.operands.push_back(argument);
      continue;
    }
    if (argument == "-h" || argument == "--help") {
      line.help = true;
      continue;
    }
    const CommandShape* shape = shapeOf(line.name);
    if (argument == "-r" && shape && shape->recursive) {
      line.recursive = true;
      continue;
    }
    // "--timeout 30" or "--timeout=30".
    const auto equals = argument.find('=');
    const std::string option = argument.starts_with("--") ? argument.substr(0, equals) : argument;
    if (option != "--domain" && option != "--containers" && option != "--page-size" && option != "--timeout") {
      const std::string prefix = line.name.empty() || !shape ? "" : line.name + ": ";
      fail(prefix + "unknown option " + VabeKit::quotedText(argument), true);
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      fail(option + " needs a value", false);
      continue;
    }
    if (option == "--domain") {
      const auto parsed = VabeKit::DriveDomainID::parse(value);
      if (!parsed) fail("--domain needs ORG/BUCKET, an organization id and a bucket, not " + VabeKit::quotedText(value), false);
      else if (!isBucketName(parsed->bucket))
        fail("--domain needs ORG/BUCKET with a bucket name (3 to 63 lower-case letters, digits, \".\" and \"-\", "
             "beginning and ending with a letter or digit), not " + VabeKit::quotedText(value),
             false);
      else settings.domain = value;
    } else if (option == "--containers") {
      // No folder has that name; taken as unset it would quietly mean the default place.
      if (value.empty()) fail("--containers needs a value: a folder, not the empty text", false);
      else settings.containers = value;
    } else if (option == "--page-size") {
      if (auto size = number(value)) settings.pageSize = *size;
      else fail("--page-size needs a positive number, not " + VabeKit::quotedText(value), false);
    } else {
      if (auto seconds = number(value)) settings.timeout = std::chrono::seconds(*seconds);
      else fail("--timeout needs a positive number of seconds, not " + VabeKit::quotedText(value), false);
    }
  }
  return line;
}

// The usage error's two lines: the reason, and where to read more.
int usageError(std::ostream& err, const UsageError& error) {
  err << "vabe-drive-host: " << error.reason << "\n"
      << "run \"vabe-drive-host help" << (error.command.empty() ? "" : " " + error.command) << "\" for "
      << (error.command.empty() ? "the" : "its") << " usage\n";
  return 2;
}

// Checks the words a known command was given.
std::optional<UsageError> shapeError(const CommandShape& shape, const std::vector<std::string>& operands) {
  const std::string name(shape.name);
  if (operands.size() < shape.least) {
    const std::string missing(shape.words.at(operands.size()));
    return UsageError{name + ": " + missing + " is missing", name};
  }
  if (operands.size() > shape.most) {
    return UsageError{name + ": one word too many: " + VabeKit::quotedText(operands[shape.most]) +
                          (shape.most == 0 ? " (it takes none)" : ""),
                      name};
  }
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const std::string_view word = shape.words.at(i);
    if (!operands[i].empty() || std::find(shape.neverEmpty.begin(), shape.neverEmpty.end(), word) == shape.neverEmpty.end())
      continue;
    const std::string what = word == "LOCAL" ? "name a file or folder on this Mac" : "name an item on the Drive";
    return UsageError{name + ": " + std::string(word) + " is empty (\"\"): " + what, name};
  }
  // Only text can name an item on the Drive: bytes that are not UTF-8 would have to
  // be changed first, and changed, different words would name one item.
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const std::string_view word = shape.words.at(i);
    if (word == "LOCAL" || word == "COMMAND" || VabeKit::DriveText::isValidUtf8(operands[i])) continue;
    return UsageError{name + ": " + std::string(word) + " " + VabeKit::quotedText(operands[i]) +
                          " holds bytes that are not UTF-8 (shown as \\xNN), which no path on the Drive has",
                      name};
  }
  return std::nullopt;
}

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   std::stop_token stop, std::ostream* terminal, std::stop_token again) {
  DriveHostSettings settings;
  settings.interrupt = stop;
  settings.interruptAgain = again;
  settings.liveProgress = terminal;
  const CommandLine line = readCommandLine(arguments, settings);
  const std::string& name = line.name;
  const CommandShape* shape = shapeOf(name);
  if (!name.empty() && !shape) return usageError(err, {"unknown command " + VabeKit::quotedText(name), ""});
  if (line.help || name == "help") {
    // "help COMMAND" and "COMMAND --help" alike; "help" alone, the whole usage.
    std::string about = name == "help" ? "" : name;
    if (name == "help" && !line.operands.empty()) {
      if (const auto error = shapeError(*shape, line.operands)) return usageError(err, *error);
      about = line.operands[0];
      if (!shapeOf(about)) return usageError(err, {"help: unknown command " + VabeKit::quotedText(about), ""});
    }
    out << (about.empty() ? hostUsage() : commandUsage(about));
    return 0;
  }
  if (line.error) return usageError(err, *line.error);
  if (name.empty()) return usageError(err, {"no command given", ""});
  if (const auto error = shapeError(*shape, line.operands)) return usageError(err, *error);

  const bool recursive = line.recursive;
  const std::vector<std::string>& operands = line.operands;
  const std::size_t given = operands.size();
  const auto arg = [&](std::size_t index) { return operands.at(index); };

  // Where the domain's files lie, for messages that name them.
  FailurePlaces places;
  // A state database this call is the first to open, to be removed again when
  // it turns out the domain's bucket does not exist.
  std::optional<std::filesystem::path> newStateDatabase;
  try {
    if (name == "domains") {
      const auto domains = registeredDomains(settings);
      if (!domains || domains->empty()) out << "No domain is registered.\n";
      for (const auto& domain : domains.value_or(std::vector<platform::FileProviderDomainEntry>{}))
        out << VabeKit::visibleText(domain.identifier) << "\t" << VabeKit::visibleText(domain.displayName) << "\n";
      return 0;
    }
    settings.domain = chosenDomain(settings);
    if (const auto parsed = VabeKit::DriveDomainID::parse(settings.domain)) places.bucket = parsed->bucket;
    DriveHost drive(settings, out);
    DriveHost::Put landed = DriveHost::Put::asAsked;
    places.stateDatabase = drive.stateDatabase();
    if (std::error_code missing; !std::filesystem::exists(drive.stateDatabase(), missing) && !missing)
      newStateDatabase = drive.stateDatabase();
    places.domainConfig = drive.domainConfig();
    places.handedFile = drive.handedFile();
    if (name == "list") drive.list(given ? arg(0) : "");
    else if (name == "get") drive.get(arg(0), arg(1));
    else if (name == "put" && recursive) landed = drive.putTree(arg(0), arg(1), stop);
    else if (name == "put") landed = drive.put(arg(0), arg(1));
    else if (name == "mv") drive.move(arg(0), arg(1));
    else if (name == "rm") drive.remove(arg(0), recursive);
    else if (name == "reimport") drive.reimport(arg(0));
    else drive.changes();
    if (landed == DriveHost::Put::intoConflictedCopy && !stop.stop_requested()) return conflictedCopyStatus;
  } catch (const HostInterrupted& interrupted) {
    out.flush();
    err << "vabe-drive-host: " << name << ": interrupted: " << interrupted.description() << "\n";
    return interruptedStatus;
  } catch (...) {
    if (newStateDatabase && namesMissingBucket(std::current_exception())) removeUnusedStateDatabase(*newStateDatabase);
    out.flush();
    err << "vabe-drive-host: " << name << ": " << describeFailure(std::current_exception(), actionOf(name, operands), places)
        << "\n";
    return stop.stop_requested() ? interruptedStatus : 1;
  }
  return stop.stop_requested() ? interruptedStatus : 0;
}

}  // namespace

int runHostCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   std::stop_token stop, std::ostream* terminal, std::stop_token again) {
  // Names and messages from the Drive are printed: none of them may steer the terminal.
  // The live progress is drawn by our own escapes, straight to the terminal.
  VabeKit::VisibleTextStream shownOut(out), shownErr(err);
  // Waits this thread makes below the extension (the state database's, for other
  // processes' writes) end at the interrupt too.
  const platform::CurrentCancellation interruptible(stop);
  return runCommandLine(arguments, shownOut, shownErr, stop, terminal, again);
}

}  // namespace host
