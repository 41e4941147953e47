/*
 * Turns an exception into the text a user reads: what happened, details such as a file or the
 * Drive's answer, and what to do next. describeFailure and failureReason both go through
 * readingOf, which looks at the outer error and lets readCause choose a reader by the type of the
 * error underneath. The parts are joined only after that, and withGivenPath puts the user's own
 * path back as the last step. The yes-or-no questions near the end follow the causes themselves
 * and build no text.
 */
#include "host/HostFailure.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "VabeDrive/ContainerFileProblem.h"
#include "VabeKit/TerminalText.h"
#include "VabeKit/client/DriveS3Error.h"
#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/model/DriveSyncStateError.h"
#include "VabeKit/sync/DriveItemClaims.h"
#include "VabeKit/sync/DriveSyncError.h"
#include "host/DriveHost.h"
#include "host/HostEndpoint.h"
#include "platform/fileprovider/FileProviderError.h"

namespace host {

namespace {

namespace fs = std::filesystem;
using Code = platform::FileProviderErrorCode;
using VabeKit::DriveS3Error;
using VabeKit::DriveSyncError;
using VabeKit::DriveSyncStateError;

// A failure in words: what happened (the end of "could not <action>: ..."),
// lines naming where (a file, the Drive's answer), and what the user can do,
// which says whether trying again can help.
struct Reading {
  std::string happened;
  std::vector<std::string> details{};
  std::string todo{};
};

// Begins in lower case and brings its own full stop, because it is joined behind other words, as
// in "Choose another place; " or "Until then, ".
const std::string notAgain = "trying again as it is will not help.";

// What each code of the File Provider domain means, when nothing tells more.
Reading meaningOf(int code) {
  // The number is cast unchecked. One that matches no case here leaves the switch and gets the
  // general text at the end.
  switch (static_cast<Code>(code)) {
    case Code::notAuthenticated:
      return {"the Drive refused this Mac's key for the domain",
              {},
              "Turn Drive in Finder off and on again in Vabe, or check domain.json and credential.json in the "
              "container (see --containers)."};
    case Code::filenameCollision:
      return {"an item with that name is already there", {}, "Choose another name, or move or delete the other item first."};
    case Code::syncAnchorExpired:
      return {"the changes this Mac kept track of are out of date", {}, "Run the command again: the Drive is listed afresh."};
    case Code::insufficientQuota:
      return {"the Drive has no room left for it", {},
              "Make room on the Drive, or ask the organization's owner for more; " + notAgain};
    case Code::serverUnreachable:
      return {"the Drive could not be reached", {},
              "Check the network connection and the endpoint in domain.json, then try again."};
    case Code::noSuchItem:
      return {"it is no longer on the Drive", {}, "List its folder to see what is there now."};
    case Code::deletionRejected:
      return {"the Drive kept it, because it changed since this Mac last saw it", {},
              "List its folder to see the current version, then delete it again if you still want to."};
    case Code::directoryNotEmpty:
      return {"the folder is not empty", {}, "Use rm -r to delete the folder with everything in it."};
    case Code::cannotSynchronize:
      return {"the Drive could not carry the change out", {}, "Try again in a moment; list the folder to see where it stands."};
    case Code::excludedFromSync:
      return {"the item is not kept in step with the Drive", {}, "Nothing to do: the Drive does not store such items."};
    case Code::providerNotFound:
      return {"the domain is not set up on this Mac", {}, "Turn Drive in Finder on in Vabe first."};
  }
  return {"the request failed", {}, "Try again; if it keeps failing, run with the same arguments and report the text."};
}

// A file of this Mac that could not be used, by the system's error number.
Reading meaningOfErrno(int error) {
  // Only the number is known here, so `details` stays empty; readLocal and readingOf add the
  // file's line afterwards.
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return {"there is no space left on this Mac's disk", {}, "Free some space on this Mac, then try again."};
    case EACCES:
    case EPERM:
      return {"this Mac does not give you access there", {},
              "Check the permissions of the file and of its folder (ls -l), or choose another one; " + notAgain};
    case EROFS:
      return {"that place on this Mac is read-only", {}, "Choose another place; " + notAgain};
    case ENOENT:
    case ENOTDIR:
      return {"that place on this Mac does not exist", {}, "Check the local path, or create its folder first."};
    case EISDIR:
      return {"a folder on this Mac is in the way", {}, "Give the path of a file, or move the folder aside."};
    case EIO:
      return {"this Mac's disk failed to read or write (an I/O error)", {},
              "Check the disk (Disk Utility, or dmesg), then try again."};
    case ENAMETOOLONG:
      return {"the name is too long for that place on this Mac", {}, "Choose a shorter name; " + notAgain};
  }
  return {"a file on this Mac could not be written or read", {}, "Check the local path and try again."};
}

// Where a file error lies: its second path, else its first. A file named with
// its folder (the second path) is told as both.
struct ErrorPlace {
  fs::path where;
  std::optional<fs::path> folder;
};
ErrorPlace placeOf(const fs::filesystem_error& error) {
  const auto& file = error.path1();
  const auto& second = error.path2();
  // Paths "/home/a/b.txt" and "/home/a" give the file with its folder. A bare "b.txt" has no
  // parent, so it is compared with "." instead. For two unrelated paths, such as the two ends of a
  // copy, the test fails and the second path is the one told.
  if (!file.empty() && !second.empty() && second == (file.has_parent_path() ? file.parent_path() : fs::path(".")))
    return {file, second};
  return {second.empty() ? file : second, std::nullopt};
}
// Puts the folder right behind the file's line, or at the end when there is none. It finds that
// line by its opening words, so the "The file: " written by readLocal and readingOf must stay the
// same as the text searched for here.
void addFolder(std::vector<std::string>& details, const ErrorPlace& place) {
  if (!place.folder) return;
  const auto file = std::find_if(details.begin(), details.end(), [](const std::string& line) { return line.starts_with("The file: "); });
  details.insert(file == details.end() ? details.end() : file + 1, "Its folder: " + place.folder->string());
}

// The files the app leaves in the container: told apart from the user's own.
bool isContainerFile(const fs::path& file) {
  // Goes by the last part of the path alone; the folder it lies in is not looked at.
  const auto name = file.filename();
  return name == "domain.json" || name == "credential.json";
}

// The first letter is left off so that one text serves two places: "T" in front opens a sentence,
// "or t" in front carries one on.
const std::string rewriteSetupSteps =
    "urn Drive in Finder off and on again in Vabe (vabe-app drive off, then vabe-app drive on) to write it afresh";
// Must stay below `rewriteSetupSteps`: constants of one file are set up from top to bottom, and
// this one copies the other's text.
const std::string rewriteSetup = "T" + rewriteSetupSteps;

// `said`: the system's words, when no code line ends the text with them.
Reading readLocal(int error, const fs::path& where, const std::string& said) {
  // A full disk or quota is left to meaningOfErrno even for a container file, since having the app
  // write the file afresh needs space as well. An empty `where` means the error named no file, and
  // then no file line is written either.
  if (!where.empty() && isContainerFile(where) && error != ENOSPC && error != EDQUOT) {
    const bool access = error == EACCES || error == EPERM;
    std::vector<std::string> details{"The file: " + where.string()};
    if (!said.empty()) details.push_back("This Mac said: " + said);
    // For EACCES on "/c/domain.json" this reads "this Mac's domain.json cannot be read: you have
    // no access to it" and offers chmod first; with any other number the ending is dropped and
    // only the rewrite is offered.
    return {"this Mac's " + where.filename().string() + " cannot be read" + (access ? ": you have no access to it" : ""),
            details,
            access ? "Give yourself access to it (chmod u+rw " + VabeKit::shellQuoted(where.string()) + "), or t" + rewriteSetupSteps + "; " +
                         notAgain
                   : rewriteSetup + "; " + notAgain};
  }
  Reading reading = meaningOfErrno(error);
  if (!where.empty()) reading.details.push_back("The file: " + where.string());
  if (!said.empty()) reading.details.push_back("This Mac said: " + said);
  return reading;
}

// The HTTP answer in short, such as "HTTP 403 AccessDenied", or "HTTP 503" when the answer carried
// no code. An empty text means there was no HTTP answer, and readDrive relies on that to choose
// whose words to quote.
std::string answerOf(const DriveS3Error& error) {
  if (error.answeredStatus() > 0) {
    std::string text = "HTTP " + std::to_string(error.answeredStatus());
    if (error.answeredCode() && !error.answeredCode()->empty()) text += " " + *error.answeredCode();
    return text;
  }
  return "";
}

// The Drive could not be reached: which server, and the file that names it. An
// endpoint no request can go to is the setting's fault, not the network's.
std::optional<Reading> readUnreachable(const FailurePlaces& places, const std::vector<std::string>& said) {
  // No result means there is nothing to add about the server, and the callers then keep their
  // general wording.
  if (!places.domainConfig) return std::nullopt;
  const auto endpoint = endpointSetting(*places.domainConfig);
  if (!endpoint) return std::nullopt;
  const std::string file = places.domainConfig->string();
  // An endpoint that cannot be used is told without the lines in `said`: what the network reported
  // does not matter when the setting itself has to change. A usable endpoint keeps those lines and
  // adds the server behind them.
  if (endpoint->unusable) {
    return Reading{"the endpoint in this Mac's domain.json " + *endpoint->unusable,
                   {"The file: " + file, "The endpoint: \"" + endpoint->text + "\""},
                   "Put the Drive's https URL there (\"endpoint\": \"https://...\"), or t" + rewriteSetupSteps + "; " +
                       notAgain};
  }
  std::vector<std::string> details = said;
  details.push_back("The endpoint " + endpoint->server + " is set in " + file);
  return Reading{"the Drive at " + endpoint->server + " could not be reached", details,
                 "Check the network connection, and that the endpoint in that domain.json is the Drive's; then try "
                 "again."};
}

// A file of this Mac that did not stay one version while it was read to be put:
// its own doing, not the Drive's nor the network's.
Reading readChangedFile(const DriveS3Error& error) {
  // For this kind of error text() is the file's path, whereas for a transport error it is the
  // network's words. The message, when there is one, says how the file changed.
  return {"the file on this Mac changed while it was put: " + error.message().value_or("it was written to"),
          {"The file: " + VabeKit::visibleText(error.text())},
          "The Drive keeps what it held before. Put the file again once nothing writes to it any more."};
}

// Words for an error from the Drive's client. One detail line is made first, from the best source
// at hand, and the kind then picks the sentence and the advice. Two kinds go without that line: a
// cancelled request has no details, and a changed file names the local file instead.
Reading readDrive(const DriveS3Error& error, const FailurePlaces& places) {
  using S3 = DriveS3Error::Kind;
  const std::string answer = answerOf(error);
  std::vector<std::string> details;
  // An HTTP answer comes first, then the network's words, then the error's own description. Status
  // 403 with the code AccessDenied and the message "no" gives "The Drive answered: HTTP 403
  // AccessDenied: no".
  if (!answer.empty()) {
    const auto& message = error.message();
    details.push_back("The Drive answered: " + answer + (message && !message->empty() ? ": " + *message : ""));
  } else if (error.kind() == S3::transport) {
    details.push_back("The network said: " + error.text());
  } else {
    details.push_back("The Drive said: " + error.description());
  }
  const std::string answered = "The Drive answered, so the network is fine: ";
  switch (error.kind()) {
    case S3::transport:
      // readUnreachable gets `details` so that the network's words survive in its text. The
      // general text below serves when no domain.json is known or its endpoint cannot be read.
      if (auto reading = readUnreachable(places, details)) return *reading;
      return {"the Drive could not be reached", details,
              "Check the network connection and the endpoint in domain.json, then try again."};
    case S3::unauthorized:
      return {"the Drive refused this Mac's key", details,
              "Turn Drive in Finder off and on again in Vabe for a new key (it is kept in domain.json and "
              "credential.json in the container, see --containers); " + notAgain};
    case S3::accessDenied:
      return {"the Drive does not let this Mac's key do that", details,
              "Ask the organization's owner for access; " + notAgain};
    case S3::accountProblem:
      return {"the organization cannot use the Drive right now", details,
              "Ask the organization's owner to check its account; trying again will not help until then."};
    case S3::tooLarge:
      return {"it is too large for the Drive", details, "Make it smaller or split it; " + notAgain};
    case S3::notImplemented:
      return {"the Drive does not support this request", details,
              "Ask the organization's owner about the Drive; " + notAgain};
    case S3::server:
      // Tested ahead of the status, because a missing bucket needs its own advice and would
      // otherwise read as a plain refusal. An answer without a code is simply unequal here and
      // goes on.
      if (error.answeredCode() == std::optional<std::string>("NoSuchBucket")) {
        const std::string bucket = places.bucket.empty() ? "this domain's bucket" : VabeKit::quotedText(places.bucket);
        return {"the Drive has no bucket " + bucket, details,
                "Check the domain (vabe-drive-host domains), or turn Drive in Finder off and on again in Vabe; " +
                    notAgain};
      }
      // 500 and above is the Drive's own fault, where trying later can help; anything lower
      // refuses this very request, which would be refused again.
      if (error.status() >= 500)
        return {"the Drive failed to carry out the request, a fault on its side", details,
                answered + "try again in a few minutes; if it keeps failing, tell the organization's owner."};
      return {"the Drive refused the request", details, "List the folder to see where it stands; " + notAgain};
    case S3::slowDown:
      // One kind covers two cases: 429 says that this Mac asks too often, and any other status is
      // told as the Drive being busy.
      return {error.answeredStatus() == 429 ? "the Drive asked this Mac to slow down"
                                            : "the Drive is busy or down for a moment",
              details, answered + "try again in a few minutes."};
    case S3::malformed:
      return {"the Drive's answer could not be read", details,
              "Check that the endpoint in domain.json is the Drive's, then try again; if it keeps failing, report "
              "the text."};
    case S3::notFound:
      return {"it is no longer on the Drive", details, "List its folder to see what is there now."};
    case S3::preconditionFailed:
      return {"it changed on the Drive meanwhile", details, "List its folder to see the current version, then try again."};
    case S3::quotaExceeded:
      return {"the Drive has no room left for it", details,
              "Make room on the Drive, or ask the organization's owner for more; " + notAgain};
    case S3::incomplete:
      return {"the Drive's answer fell short of the file", details,
              "Nothing was written over the file on this Mac. Try again; if it keeps failing, tell the organization's "
              "owner, as something between this Mac and the Drive cuts answers short."};
    case S3::cancelled:
      return {"it was cancelled", {}, ""};
    case S3::fileChanged:
      return readChangedFile(error);
  }
  return {"the Drive refused the request", details, "Try again; if it keeps failing, report the text."};
}

Reading readStore(const DriveSyncStateError& error, const FailurePlaces& places) {
  std::vector<std::string> details;
  const std::string database = places.stateDatabase ? places.stateDatabase->string() : std::string("the state database");
  if (places.stateDatabase) details.push_back("The state database: " + VabeKit::visibleText(database));
  details.push_back("SQLite said: " + error.text());
  // Without a SQLite code there is no class of failure to choose by, so the answer stays general;
  // the switch below may then read the code unchecked.
  if (!error.sqliteCode()) {
    return {"this Mac's state database refused it", details,
            "List the folder to see where it stands; " + notAgain};
  }
  // SQLite's extended codes keep the primary code in the low byte. SQLITE_IOERR_READ is 266, and
  // 266 & 0xff is 10, SQLITE_IOERR; without the mask the extended codes would match no case.
  switch (*error.sqliteCode() & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      // The "-wal" and "-shm" files go together with the database because SQLite finds them by its
      // name: a log left behind would lie beside the new database as if it belonged to it. The
      // names are quoted for the shell so that a path with blanks can be pasted as it stands.
      return {"this Mac's state database is damaged", details,
              "It only keeps this Mac's copy of the Drive's listing and of changes not yet sent, so it can be "
              "rebuilt:\n  once no other vabe-drive-host command runs on this domain (deleting the files under one\n"
              "  damages the new database), delete it and its companions (rm " + VabeKit::shellQuoted(database) + " " +
                  VabeKit::shellQuoted(database + "-wal") + " " + VabeKit::shellQuoted(database + "-shm") +
                  ") and run the command again; the Drive is then listed afresh.\n"
                  "  Changes this Mac had not sent yet are lost with it: put those files again.\n"
                  "  Until then, " + notAgain};
    case SQLITE_FULL:
      return {"there is no space left on this Mac's disk for the state database", details,
              "Free some space on this Mac, then try again."};
    case SQLITE_IOERR:
      return {"this Mac's disk failed to read or write the state database (an I/O error)", details,
              "Check that the disk is not full or failing (df -h, dmesg), then try again."};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {"the state database is busy with another command", details,
              "Wait for the other vabe-drive-host command to end, then try again."};
    case SQLITE_CANTOPEN:
      return {"this Mac's state database cannot be opened", details,
              "Check that its folder exists and that you may write there; " + notAgain};
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return {"this Mac does not let the state database be written", details,
              "Check the permissions of the file and of its folder (ls -l); " + notAgain};
  }
  return {"this Mac's state database failed", details, "Try again; if it keeps failing, report the text."};
}

// Words for a container that is not set up rightly. What detail() holds depends on the kind: the
// domain's name for badIdentifier, the endpoint's text for endpointNotURL. The file's line is left
// out for badIdentifier, where the name given is at fault and not a file.
Reading readSetup(const VabeDrive::ContainerFileProblem& problem) {
  using Kind = VabeDrive::ContainerFileProblem::Kind;
  const std::string file = "The file: " + problem.file().string();
  switch (problem.kind()) {
    case Kind::badIdentifier:
      return {"the domain " + VabeKit::quotedText(problem.detail()) + " is not organization/bucket", {},
              "Name a domain as vabe-drive-host domains lists it."};
    case Kind::noConfig:
      return {"Drive in Finder is not set up for this organization on this Mac: there is no domain.json",
              {file},
              "Turn Drive in Finder on in Vabe (vabe-app drive on); trying again will not help until then."};
    case Kind::endpointNotURL:
      return {"the endpoint in this Mac's domain.json is not a URL",
              {file, "The endpoint: \"" + problem.detail() + "\""},
              rewriteSetup + "; " + notAgain};
    case Kind::noKey:
      return {"no Drive key is stored on this Mac for this organization", {file},
              "Turn Drive in Finder off and on again in Vabe for a new key; " + notAgain};
  }
  return {problem.description(), {}, rewriteSetup + "."};
}

// The source of a container file's decoding error is its path in quotes.
Reading readSetupData(const VabeKit::DriveDomainDataError& error) {
  std::string source = error.source();
  // Without this the name taken from "/c/domain.json" in quotes would end in a quotation mark. The
  // size test leaves a lone quotation mark alone, as it would count as both the first and the last
  // character.
  if (source.size() >= 2 && source.front() == '"' && source.back() == '"') source = source.substr(1, source.size() - 2);
  const fs::path file(source);
  // An empty source, or one that ends in "/", has no file name, so general words stand in for it.
  const std::string name = file.filename().empty() ? "container file" : file.filename().string();
  return {"this Mac's " + name + " is damaged", {"The file: " + source, "What is wrong: " + error.description()},
          rewriteSetup + "; " + notAgain};
}

// The temporary folder, in the words of the setting that chose it.
Reading readTemporaryFolder(const TemporaryFolderUnusable& error) {
  const auto& folder = error.folder();
  const int code = error.code().value();
  std::string why;
  switch (code) {
    case ENOENT: why = "it does not exist"; break;
    case ENOTDIR: why = "it is not a folder"; break;
    case EACCES:
    case EPERM: why = "you may not write in it"; break;
    case EROFS: why = "it is read-only"; break;
    case ENOSPC:
    case EDQUOT: why = "there is no space left on its disk"; break;
    default: why = error.code().message();
  }
  // Quoted: the setting's value as it stands, blanks at its ends too.
  const std::string shown = VabeKit::quotedText(folder.path.string());
  std::vector<std::string> details{"The temporary folder: " + shown + " (" + folder.origin() + ")"};
  // An empty `setBy` means that no variable chose the folder; TMPDIR is then the one to suggest.
  const std::string variable = folder.setBy.empty() ? "TMPDIR" : folder.setBy;
  std::string todo;
  // Lack of space is tested first, since a folder that is merely full needs room and not other
  // rights, whoever chose it. After that the advice to unset the variable is given only when one
  // is set: ENOENT with TMPDIR set reads "Set TMPDIR to a folder you may write in, or unset it to
  // use /tmp".
  if (code == ENOSPC || code == EDQUOT)
    todo = "Free some space there, or set " + variable + " to a folder on another disk, then try again.";
  else if (!folder.setBy.empty())
    todo = "Set " + variable + " to a folder you may write in, or unset it to use /tmp; " + notAgain;
  else
    todo = "Check it (ls -ld " + VabeKit::shellQuoted(folder.path.string()) + "), or set TMPDIR to a folder you may write in; " +
           notAgain;
  return {"this Mac's temporary folder cannot be used: " + why, details, todo};
}

// The engine's own refusals, which name no outside cause.
std::optional<Reading> readEngine(const DriveSyncError& error) {
  using Kind = DriveSyncError::Kind;
  // Added as a detail for the kinds whose sentence is fixed. moveRefused and excluded carry the
  // error's own text inside the sentence and need no such line.
  const std::string said = "The extension said: " + error.description();
  switch (error.kind()) {
    case Kind::moveRefused:
      return Reading{"it cannot move there: " + error.text(), {}, "Choose another place; " + notAgain};
    case Kind::folderTooLarge:
      return Reading{"the folder is too large to rename or move from this Mac", {said},
                     "Rename or move it on the Drive's dashboard; " + notAgain};
    case Kind::cannotRename:
      return Reading{"this Drive cannot rename or move items yet", {said},
                     "Rename it on the Drive's dashboard; " + notAgain};
    case Kind::excluded:
      return Reading{"the item is not kept in step with the Drive: " + error.text(), {},
                     "Nothing to do: the Drive does not store such items."};
    case Kind::serverUnreachable:
      return Reading{"the Drive could not carry all of it out", {said},
                     "Try again in a moment; list the folder to see where it stands."};
    case Kind::failed:
      return Reading{"the extension could not carry it out", {said},
                     "Try again; if it keeps failing, report the text."};
    default:
      // The other kinds say too little by themselves. With no result, readingOf goes on to the
      // meaning of the outer error's code, or to the exception's own message when there is no
      // outer error.
      return std::nullopt;
  }
}

// A wait for another process of this Mac that ran out, or that was cut short.
Reading readHeldElsewhere(const VabeKit::DriveItemHeldElsewhere& held) {
  // Both the path and the holder may be empty: the sentence then speaks of "the item", and the
  // line about the other process is left out.
  const std::string item = held.path().empty() ? "the item" : "\"" + held.path() + "\"";
  std::vector<std::string> details;
  if (!held.holder().empty()) details.push_back("The other process: " + held.holder());
  return {"another process on this Mac is moving or renaming " + item + " and held it all the time this command waited",
          details,
          "Wait for that process to end, then try again. If it seems stuck, end it and try again: what it left "
          "unfinished is taken up by the next command."};
}

// A wait for the state database that ran out: another command held it all along.
Reading readDatabaseWait(const StateDatabaseWait& wait) {
  // The wait carries its own database path, so `places` is not needed here as it is in readStore.
  return {"this Mac's state database stayed locked by another command all the " + std::to_string(wait.waited().count()) +
              " s this command waited for it",
          {"The state database: " + VabeKit::visibleText(wait.database().string())},
          "Wait for the other command on this domain to end (another vabe-drive-host call, or the Vabe app's Finder "
          "extension), then try again; --timeout sets how long a call waits."};
}

// "no answer from the Drive at SERVER to a listing: nothing moved for 10 s", or
// "the fetch of a.txt stopped: nothing moved for 10 s between this Mac and the
// Drive at SERVER, so it was cancelled"; without a server, without its words.
std::string silenceText(const std::string& request, const std::optional<std::string>& cancelled,
                        std::chrono::seconds waited, const std::string& server) {
  const std::string idle = "nothing moved for " + std::to_string(waited.count()) + " s";
  const std::string drive = server.empty() ? "" : "the Drive at " + server;
  // Without a server the words about the Drive fall away together with their blanks: "no answer to
  // a listing: nothing moved for 10 s". Whether `cancelled` is set decides between the two forms,
  // not whether a server is known.
  if (!cancelled) return "no answer " + (drive.empty() ? "" : "from " + drive + " ") + "to " + request + ": " + idle;
  return request + " stopped: " + idle + (drive.empty() ? "" : " between this Mac and " + drive) + ", so " + *cancelled;
}

// A request that went silent: the Drive named as other network failures name it.
Reading readNothingMoved(const NothingMoved& silence, const FailurePlaces& places) {
  const std::string longer = "--timeout sets how long a request may go with nothing moving.";
  const auto endpoint = places.domainConfig ? endpointSetting(*places.domainConfig) : std::nullopt;
  // An endpoint that cannot be used counts as none here: naming its server would suggest that a
  // request had gone there.
  if (!endpoint || endpoint->unusable) {
    return {silence.textWith(""), {},
            "Check the network connection and the endpoint in domain.json, then try again; " + longer};
  }
  // `domainConfig` is set whenever this line is reached, because an endpoint was read from it.
  return {silence.textWith(endpoint->server),
          {"The endpoint " + endpoint->server + " is set in " + places.domainConfig->string()},
          "Check the network connection, and that the endpoint in that domain.json is the Drive's; then try again. " +
              longer};
}

// The cause behind an error, in words; none when the error names no cause of its own.
std::optional<Reading> readCause(const std::exception_ptr& cause, const FailurePlaces& places) {
  // Rethrowing brings back the type that an exception_ptr hides, and each handler passes the error
  // to its reader. The order matters for the two system errors: filesystem_error derives from
  // system_error, and in the other order its paths would be lost. A type with no handler gives no
  // result, and the caller falls back on what it knows of the outer error.
  if (!cause) return std::nullopt;
  try {
    std::rethrow_exception(cause);
  } catch (const DriveSyncError& engineError) {
    // The error underneath tells more than the engine's wrapper, so readEngine speaks only for an
    // error without a cause. When the cause cannot be read, the answer is none; it does not come
    // back to the engine's words.
    if (engineError.cause()) return readCause(engineError.cause(), places);
    return readEngine(engineError);
  } catch (const VabeKit::DriveItemHeldElsewhere& held) {
    return readHeldElsewhere(held);
  } catch (const StateDatabaseWait& wait) {
    return readDatabaseWait(wait);
  } catch (const NothingMoved& silence) {
    return readNothingMoved(silence, places);
  } catch (const DriveS3Error& driveError) {
    return readDrive(driveError, places);
  } catch (const DriveSyncStateError& storeError) {
    return readStore(storeError, places);
  } catch (const VabeDrive::ContainerFileProblem& problem) {
    return readSetup(problem);
  } catch (const VabeKit::DriveDomainDataError& dataError) {
    return readSetupData(dataError);
  } catch (const fs::filesystem_error& fileError) {
    const auto place = placeOf(fileError);
    // The system's words and number go into the details here, because the code line at the end of
    // the text belongs to the outer error, if there is one.
    Reading reading = readLocal(fileError.code().value(), place.where,
                                std::string(fileError.code().message()) + " (system error " +
                                    std::to_string(fileError.code().value()) + ")");
    addFolder(reading.details, place);
    return reading;
  } catch (const std::system_error& systemError) {
    // This type carries no path, and the empty one keeps readLocal from its container file advice
    // and from a file line.
    return readLocal(systemError.code().value(), {},
                     std::string(systemError.what()) + " (system error " + std::to_string(systemError.code().value()) +
                         ")");
  } catch (...) {
    return std::nullopt;
  }
}

std::string sentence(const std::string& action, const std::string& happened) {
  // `happened` may end in another program's words with their own full stop, and a second one is
  // avoided. Action "fetch a.txt" and "the folder is not empty" give "could not fetch a.txt: the
  // folder is not empty."; an empty action drops the opening.
  const bool closed = !happened.empty() && (happened.back() == '.' || happened.back() == '!');
  return (action.empty() ? "" : "could not " + action + ": ") + happened + (closed ? "" : ".");
}

// Each detail is one line that names a file or gives another program's words, whatever
// those hold.
std::string written(const std::string& action, const Reading& reading, const std::string& code) {
  std::string text = sentence(action, reading.happened);
  for (const auto& detail : reading.details) text += "\n  " + VabeKit::visibleText(detail);
  // The advice goes in unfiltered since it may hold line breaks of its own, as the steps for a
  // damaged database do. A reader that puts a path into it must therefore quote the path itself.
  if (!reading.todo.empty()) text += "\n  " + reading.todo;
  if (!code.empty()) text += "\n  (" + code + ")";
  return text;
}

// What a failure reads as, with the code line it ends with.
std::pair<Reading, std::string> readingOf(const std::exception_ptr& failure, const FailurePlaces& places) {
  // `failure` must not be null, as rethrowing a null pointer is undefined. Each handler returns a
  // reading except the last, which drops out of the try when readCause knows nothing either; the
  // second try below then takes the exception's message.
  try {
    std::rethrow_exception(failure);
  } catch (const HostError& error) {
    // Reached through failureReason; describeFailure returns the text of a HostError before it
    // comes here.
    return {{error.description()}, ""};
  } catch (const TemporaryFolderUnusable& error) {
    return {readTemporaryFolder(error), "system error " + std::to_string(error.code().value()) + ": " + error.code().message()};
  } catch (const platform::PlatformError& error) {
    const std::string domain = error.domain() == platform::ErrorDomain::fileProvider ? "File Provider"
                               : error.domain() == platform::ErrorDomain::cocoa       ? "Cocoa"
                                                                                      : error.domain();
    const std::string code = domain + " error " + std::to_string(error.code());
    // Both domain and code are compared, because a number has a meaning only within its domain. A
    // cancellation is told as just that, even with a cause underneath; the one exception is a wait
    // for another process, which the user needs to hear about.
    if (error.domain() == platform::ErrorDomain::cocoa && error.code() == platform::userCancelledCode) {
      if (isHeldElsewhere(failure)) return {*readCause(error.underlyingError(), places), code};
      return {{"it was cancelled"}, code};
    }
    // The cause gives the words, while the code line still shows the outer error's number.
    if (auto cause = readCause(error.underlyingError(), places)) return {*cause, code};
    const bool fileProvider = error.domain() == platform::ErrorDomain::fileProvider;
    // meaningOf knows the File Provider's numbers only; the same number from another domain would
    // get the wrong words.
    Reading reading = fileProvider ? meaningOf(error.code()) : Reading{"the request failed", {}, "Try again."};
    if (error.userInfoDescription()) reading.details.push_back("The Drive said: " + *error.userInfoDescription());
    // Reached only when no cause could be read. The general reading is then replaced whole, and
    // its details are handed over so that the Drive's words can be kept.
    if (error.isFileProvider(Code::serverUnreachable)) {
      if (auto named = readUnreachable(places, reading.details)) reading = *named;
    }
    return {reading, code};
  } catch (const fs::filesystem_error& error) {
    Reading reading = meaningOfErrno(error.code().value());
    const auto place = placeOf(error);
    const auto& where = place.where;
    // `said` stays empty since the code line already ends with the system's words, as in "(system
    // error 13: Permission denied)". For a full disk readLocal comes back with the same words as
    // above, plus the file's line.
    if (!where.empty() && isContainerFile(where)) reading = readLocal(error.code().value(), where, "");
    else if (!where.empty()) reading.details.push_back("The file: " + where.string());
    addFolder(reading.details, place);
    return {reading, "system error " + std::to_string(error.code().value()) + ": " + error.code().message()};
  } catch (const std::system_error& error) {
    // Its text names the file, where there is one.
    return {readLocal(error.code().value(), {}, error.what()),
            "system error " + std::to_string(error.code().value()) + ": " + error.code().message()};
  } catch (...) {
    // Errors that reach the system as they are: a container file's, the store's, the Drive's.
    if (auto cause = readCause(failure, places)) return {*cause, ""};
  }
  // The last resort: the exception's own message, or fixed words for something thrown that is no
  // std::exception. There is no code line, as no number is known.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return {{error.what()}, ""};
  } catch (...) {
    return {{"an unknown failure"}, ""};
  }
}

}  // namespace

// The base is set up before the members, so the message can still read `database` before it is
// moved into its field. Moving it any earlier would leave the path out of the text.
StateDatabaseWait::StateDatabaseWait(std::filesystem::path database, std::chrono::seconds waited)
    : Error("this Mac's state database stayed locked by another command all the " + std::to_string(waited.count()) +
            " s this command waited for it (" + VabeKit::visibleText(database.string()) + ")"),
      database_(std::move(database)),
      waited_(waited) {}

// The text is made without a server, which is not known where the error is thrown. The parts are
// kept as fields so that textWith can write the sentence again once readNothingMoved has found the
// server.
NothingMoved::NothingMoved(std::string request, std::optional<std::string> cancelled, std::chrono::seconds waited)
    : Error(silenceText(request, cancelled, waited, "")),
      request_(std::move(request)),
      cancelled_(std::move(cancelled)),
      waited_(waited) {}

NothingMoved NothingMoved::noAnswerTo(const std::string& request, std::chrono::seconds waited) {
  // Leaving `cancelled` empty is what selects the "no answer to ..." form of the text.
  return NothingMoved(request, std::nullopt, waited);
}

NothingMoved NothingMoved::stopped(const std::string& requests, const std::string& cancelled,
                                   std::chrono::seconds waited, bool mayHaveLanded) {
  NothingMoved error(requests, cancelled, waited);
  // The flag travels beside the text and does not change it, so the constructor needs no parameter
  // for it.
  error.mayHaveLanded_ = mayHaveLanded;
  return error;
}

std::string NothingMoved::textWith(const std::string& server) const {
  return silenceText(request_, cancelled_, waited_, server);
}

std::string whileWaitingForDatabase() {
  return "while it waited for this Mac's state database, which another command kept locked";
}

namespace {

// `text` with the path the host handed the system for a local file replaced by
// the one the user gave it.
std::string withGivenPath(std::string text, const FailurePlaces& places) {
  // The test for an empty path is needed: an empty text is found at every position, and the loop
  // below would never end.
  if (!places.handedFile || places.handedFile->handed.empty()) return text;
  const std::string& handed = places.handedFile->handed;
  // Made visible here because the text around it has already been through that step and is not
  // filtered again.
  const std::string given = VabeKit::visibleText(places.handedFile->given);
  for (auto at = text.find(handed); at != std::string::npos; at = text.find(handed, at)) {
    const auto end = at + handed.size();
    // "/proc/self/fd/7" is no part of "/proc/self/fd/71".
    if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      at = end;
      continue;
    }
    text.replace(at, handed.size(), given);
    // Goes on behind the inserted path, so a given path that itself contains the handed one is not
    // replaced over and over. With "/proc/self/fd/7" handed and "a.txt" given, "The file:
    // /proc/self/fd/7" becomes "The file: a.txt".
    at += given.size();
  }
  return text;
}

}  // namespace

std::string describeFailure(const std::exception_ptr& failure, const std::string& action, const FailurePlaces& places) {
  try {
    std::rethrow_exception(failure);
  } catch (const HostError& error) {
    // A HostError is a complete message already: it gets no "could not ..." in front, no code
    // line, and no path is replaced in it. Any other type leaves the empty handler below and is
    // put into words after it.
    return error.description();
  } catch (...) {
  }
  const auto [reading, code] = readingOf(failure, places);
  // The path is replaced last, in the joined text, so that the sentence, the details, the advice
  // and the code line are all covered at once.
  return withGivenPath(written(action, reading, code), places);
}

namespace {

// Down the chain of what each error was made from: the system's, the engine's, the wait's.
std::optional<VabeKit::DriveItemHeldElsewhere> heldElsewhereIn(const std::exception_ptr& failure) {
  std::exception_ptr next = failure;
  // Each pass opens one error. A PlatformError around a DriveSyncError around the wait is found on
  // the third; the limit of eight ends the search on a chain that runs deeper or in a circle.
  for (int depth = 0; next && depth < 8; ++depth) {
    try {
      std::rethrow_exception(next);
    } catch (const VabeKit::DriveItemHeldElsewhere& held) {
      // Returned as a copy, since the caught reference may not outlive the handler.
      return held;
    } catch (const platform::PlatformError& error) {
      next = error.underlyingError();
    } catch (const DriveSyncError& error) {
      next = error.cause();
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

bool isHeldElsewhere(const std::exception_ptr& failure) { return heldElsewhereIn(failure).has_value(); }

std::string heldElsewhereReason(const std::exception_ptr& failure) {
  const auto held = heldElsewhereIn(failure);
  // An empty text tells the caller that the failure has another cause. Otherwise it is a phrase
  // without a full stop, such as: another process on this Mac held "a.txt", moving or renaming it.
  if (!held) return "";
  return "another process on this Mac" + (held->holder().empty() ? "" : " (" + held->holder() + ")") + " held " +
         (held->path().empty() ? "the item" : "\"" + held->path() + "\"") + ", moving or renaming it";
}

namespace {

// The engine's error underneath a failure, when there is one.
std::optional<DriveSyncError> engineErrorIn(const std::exception_ptr& failure) {
  std::exception_ptr next = failure;
  // Opens only PlatformError and stops at the first engine error. Unlike heldElsewhereIn it does
  // not go on into that error's cause, because the marks for what was done on the Drive are read
  // from the engine error itself.
  for (int depth = 0; next && depth < 8; ++depth) {
    try {
      std::rethrow_exception(next);
    } catch (const DriveSyncError& error) {
      return error;
    } catch (const platform::PlatformError& error) {
      next = error.underlyingError();
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

bool isDoneOnDrive(const std::exception_ptr& failure) {
  const auto error = engineErrorIn(failure);
  // False also when there is no engine error in the chain, so it means "not known to be done"
  // rather than "not done".
  return error && error->doneOnDrive();
}

bool mayBeDoneOnDrive(const std::exception_ptr& failure) {
  const auto error = engineErrorIn(failure);
  // Asks the same engine error for its weaker mark; a caller that must tell certain from possible
  // has to ask both questions.
  return error && error->mayBeDoneOnDrive();
}

bool namesMissingBucket(const std::exception_ptr& failure) {
  // Ends the recursion: an error without a cause hands over a null pointer, and rethrowing that is
  // undefined.
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const platform::PlatformError& error) {
    return namesMissingBucket(error.underlyingError());
  } catch (const DriveSyncError& error) {
    return namesMissingBucket(error.cause());
  } catch (const DriveS3Error& error) {
    // An answer without a code compares unequal, so it gives false with no test of its own.
    return error.answeredCode() == std::optional<std::string>("NoSuchBucket");
  } catch (...) {
    return false;
  }
}

std::string failureReason(const std::exception_ptr& failure, const FailurePlaces& places) {
  const auto [reading, code] = readingOf(failure, places);
  // The short form, on one line: the sentence and its details joined by "; ", without advice or
  // code line, as in "there is no space left on this Mac's disk; The file: a.txt".
  std::string text = reading.happened;
  for (const auto& detail : reading.details) text += "; " + VabeKit::visibleText(detail);
  return withGivenPath(std::move(text), places);
}

}  // namespace host
