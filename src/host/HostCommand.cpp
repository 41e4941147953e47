#include "host/HostCommand.h"

#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>

#include "VabeKit/domain/DriveDomain.h"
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

}  // namespace

std::string hostUsage() {
  return "usage: vabe-drive-host [options] [--domain ORG/BUCKET] COMMAND [ARGUMENTS]\n"
         "Plays the File Provider system for one Drive domain, one command per call.\n"
         "\n"
         "commands (PATH is a path on the Drive, \"/\" or \"\" for its top):\n"
         "  list [FOLDER]         the folder's items, listed page by page\n"
         "  get PATH LOCAL        fetch a file's contents into LOCAL (a file, or a folder to put it in)\n"
         "  put LOCAL PATH        upload the file LOCAL as PATH (missing folders are made); over a stored file,\n"
         "                        edit it; PATH ending in \"/\" or naming a folder: into it, under LOCAL's name\n"
         "  put -r LOCAL PATH     upload the folder LOCAL and everything in it as PATH, several files at a\n"
         "                        time; symbolic links and special files are skipped\n"
         "  mv FROM TO            rename or move; TO may name a folder to move into\n"
         "  rm [-r] PATH          delete a file, or a folder (-r: with everything beneath it)\n"
         "  reimport PATH         ask whether PATH is stored already, as the system does for a file it finds\n"
         "  changes               the changes since the anchor the host keeps\n"
         "  domains               the domains the app registered, with their names in Finder\n"
         "\n"
         "options:\n"
         "  --domain ORG/BUCKET   the domain: organization id and bucket (default: the only one the app registered)\n"
         "  --containers DIR      where the app-group containers lie (default: $VABE_GROUP_CONTAINERS,\n"
         "                        else $XDG_DATA_HOME/vabe/group-containers, else ~/.local/share/...)\n"
         "  --page-size N         the page size the host suggests to the extension\n"
         "  --timeout SECONDS     the longest time a request may go without progress (default: 600)\n";
}

namespace {

// What was asked, for "could not <action>".
std::string actionOf(const std::string& name, const std::vector<std::string>& given) {
  const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  const std::string first = given.empty() ? "" : given[0];
  if (name == "list") return "list " + (first.empty() ? std::string("the top of the Drive") : quoted(first));
  if (name == "get") return "fetch " + quoted(first) + " into " + quoted(given.at(1));
  if (name == "put") return "upload " + quoted(first) + " to " + quoted(given.at(1));
  if (name == "mv") return "move " + quoted(first) + " to " + quoted(given.at(1));
  if (name == "rm") return "delete " + quoted(first);
  if (name == "reimport") return "re-import " + quoted(first);
  if (name == "domains") return "list the domains the app registered";
  return "ask the Drive for its changes";
}

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   std::stop_token stop, std::ostream* terminal) {
  DriveHostSettings settings;
  settings.interrupt = stop;
  settings.liveProgress = terminal;
  std::vector<std::string> command;
  auto usageError = [&](const std::string& text) {
    err << "vabe-drive-host: " << text << "\n" << hostUsage();
    return 2;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool takesValue =
        argument == "--domain" || argument == "--containers" || argument == "--page-size" || argument == "--timeout";
    if (!command.empty() || !argument.starts_with("--")) {
      command.push_back(argument);
      continue;
    }
    if (argument == "--help") {
      out << hostUsage();
      return 0;
    }
    if (!takesValue) return usageError("unknown option " + argument);
    if (i + 1 >= arguments.size()) return usageError(argument + " needs a value");
    const std::string& value = arguments[++i];
    if (argument == "--domain") {
      settings.domain = value;
    } else if (argument == "--containers") {
      settings.containers = value;
    } else if (argument == "--page-size") {
      auto size = number(value);
      if (!size) return usageError("--page-size needs a positive number");
      settings.pageSize = *size;
    } else {
      auto seconds = number(value);
      if (!seconds) return usageError("--timeout needs a positive number of seconds");
      settings.timeout = std::chrono::seconds(*seconds);
    }
  }
  if (command.empty()) return usageError("no command given");

  const std::string& name = command[0];
  const std::vector<std::string> rest(command.begin() + 1, command.end());
  const bool recursive = (name == "rm" || name == "put") && !rest.empty() && rest[0] == "-r";
  const std::size_t given = rest.size() - (recursive ? 1 : 0);
  struct Shape {
    const char* name;
    std::size_t least, most;
  };
  static const Shape shapes[] = {{"list", 0, 1}, {"get", 2, 2},      {"put", 2, 2},     {"mv", 2, 2},
                                 {"rm", 1, 1},   {"reimport", 1, 1}, {"changes", 0, 0}, {"domains", 0, 0}};
  const Shape* shape = nullptr;
  for (const auto& known : shapes) {
    if (name == known.name) shape = &known;
  }
  if (!shape) return usageError("unknown command \"" + name + "\"");
  if (given < shape->least || given > shape->most) return usageError("wrong arguments for " + name);
  const auto arg = [&](std::size_t index) { return rest[index + (recursive ? 1 : 0)]; };
  const std::vector<std::string> operands(rest.begin() + (recursive ? 1 : 0), rest.end());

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
        out << domain.identifier << "\t" << domain.displayName << "\n";
      return 0;
    }
    settings.domain = chosenDomain(settings);
    if (const auto parsed = VabeKit::DriveDomainID::parse(settings.domain)) places.bucket = parsed->bucket;
    DriveHost drive(settings, out);
    places.stateDatabase = drive.stateDatabase();
    if (std::error_code missing; !std::filesystem::exists(drive.stateDatabase(), missing) && !missing)
      newStateDatabase = drive.stateDatabase();
    if (name == "list") drive.list(given ? arg(0) : "");
    else if (name == "get") drive.get(arg(0), arg(1));
    else if (name == "put" && recursive) drive.putTree(arg(0), arg(1), stop);
    else if (name == "put") drive.put(arg(0), arg(1));
    else if (name == "mv") drive.move(arg(0), arg(1));
    else if (name == "rm") drive.remove(arg(0), recursive);
    else if (name == "reimport") drive.reimport(arg(0));
    else drive.changes();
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
                   std::stop_token stop, std::ostream* terminal) {
  // Names and messages from the Drive are printed: none of them may steer the terminal.
  // The live progress is drawn by our own escapes, straight to the terminal.
  VabeKit::VisibleTextStream shownOut(out), shownErr(err);
  // Waits this thread makes below the extension (the state database's, for other
  // processes' writes) end at the interrupt too.
  const platform::CurrentCancellation interruptible(stop);
  return runCommandLine(arguments, shownOut, shownErr, stop, terminal);
}

}  // namespace host
