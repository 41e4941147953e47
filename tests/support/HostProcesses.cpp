/*
 * Runs the built host program as a process of its own over a HostDomain, and reads what it left
 * behind. A call can be waited for, started in the background so that signalHost can interrupt it,
 * or run under a watchdog that kills it when it hangs. The remaining functions gather the files on
 * the fake drive, the rows in the state database and the result of its integrity check, for tests
 * to compare.
 */
#include "support/HostProcesses.h"

#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveSyncState.h"

namespace testsupport {

const char* HostProcesses::buildDirectory() { return std::getenv("VABE_BUILD_DIR"); }

// Gives "" when VABE_BUILD_DIR is not set; runHost and startHost need it set, as they put this
// path first in argv.
std::string hostProgram() {
  const char* buildDir = HostProcesses::buildDirectory();
  return buildDir ? std::string(buildDir) + "/vabe-drive-host" : "";
}

ProgramResult runHost(const HostDomain& domain, const std::vector<std::string>& command,
                      const std::vector<std::string>& options) {
  auto argv = domain.arguments(command, options);
  argv.insert(argv.begin(), hostProgram());
  return runProgram(argv, "");
}

BackgroundHost startHost(const HostDomain& domain, const std::vector<std::string>& command,
                         const std::vector<std::string>& options) {
  auto argv = domain.arguments(command, options);
  argv.insert(argv.begin(), hostProgram());
  BackgroundHost host;
  // Captures copies of argv and the pid pointer, because the call goes on after this function has
  // returned.
  host.result = std::async(std::launch::async, [argv, pid = host.pid] {
    return runProgram(argv, "", {.started = [pid](int started) { *pid = started; }});
  });
  return host;
}

bool watchesInterrupts(int pid) {
  // Signal n is bit n - 1 of the mask: SIGINT (2) is 0x2 and SIGTERM (15) is 0x4000, together
  // 0x4002.
  const unsigned long both = (1ul << (SIGINT - 1)) | (1ul << (SIGTERM - 1));
  // Skips the 7 characters of "SigBlk:" or "SigIgn:" and reads the rest as hex.
  const auto mask = [](const std::string& line) { return std::stoul(line.substr(7), nullptr, 16); };
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       std::chrono::steady_clock::now() < deadline;) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    unsigned long blocked = 0, ignored = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigBlk:")) blocked = mask(line);
      if (line.starts_with("SigIgn:")) ignored = mask(line);
    }
    // At least one of the two must be blocked, while the other may be ignored instead: blocked
    // 0x4000 with ignored 0x2 passes, both merely ignored does not.
    if ((blocked & both) != 0 && ((blocked | ignored) & both) == both) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

SignalledHost signalHost(BackgroundHost& host, int signal) {
  const int pid = host.pid->load();
  // Sent even when the call never came to watch for signals: it then dies of it, which the caller sees.
  if (pid != 0) watchesInterrupts(pid);
  // Taken after the wait above, so the reported time runs only from the signal to the end of the
  // process.
  const auto signalled = std::chrono::steady_clock::now();
  // A pid of 0 must not get here: kill would then signal the test's own process group.
  if (pid != 0) ::kill(pid, signal);
  // Blocks until the process ends and empties the future, so a host can be signalled this way only
  // once.
  auto result = host.result.get();
  return {std::move(result), std::chrono::steady_clock::now() - signalled};
}

HostProcessRun HostProcesses::run(const std::vector<std::string>& command, int timeoutSeconds,
                                  const std::function<void(int)>& started) const {
  std::vector<std::string> argv{buildDir_ + "/vabe-drive-host"};
  for (auto& argument : domain_.arguments(command, {"--timeout", std::to_string(timeoutSeconds)}))
    argv.push_back(argument);
  const auto begun = std::chrono::steady_clock::now();
  HostProcessRun run;
  // A call that hangs is killed long after its own time limit, so that the test fails instead of hanging.
  const int limitMs = (3 * timeoutSeconds + 30) * 1000;
  std::thread watchdog;
  run.result = runProgram(argv, "", {.started = [&](int pid) {
                                       // The descriptor stays bound to this very process, so a
                                       // late kill cannot hit another that got the same pid. If it
                                       // cannot be opened, the call runs without a watchdog.
                                       const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
                                       if (descriptor >= 0) {
                                         watchdog = std::thread([descriptor, limitMs] {
                                           pollfd ended{descriptor, POLLIN, 0};
                                           // The descriptor becomes readable when the process
                                           // ends; 0 means the limit passed first. A timeout of 60
                                           // seconds gives 210000 ms.
                                           if (::poll(&ended, 1, limitMs) == 0)
                                             ::syscall(SYS_pidfd_send_signal, descriptor, SIGKILL, nullptr, 0);
                                           ::close(descriptor);
                                         });
                                       }
                                       if (started) started(pid);
                                     }});
  // The thread must be joined before it is destroyed, or the test program would terminate.
  if (watchdog.joinable()) watchdog.join();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  return run;
}

// Leaves out the keys the mapper does not show and those ending in "/", which stand for folders.
std::set<std::string> filesOnDrive(const FakeDriveEndpoint& drive, const std::string& prefix) {
  std::set<std::string> files;
  for (const auto& key : drive.keys(prefix))
    if (VabeKit::DriveItemMapper::isShown(key) && !key.ends_with("/")) files.insert(key);
  return files;
}

std::string shown(const std::set<std::string>& files) {
  std::string text;
  for (const auto& file : files) text += file + " ";
  return text;
}

std::filesystem::path stateDatabaseOf(const HostDomain& domain) {
  return VabeKit::DriveDomainFiles(domain.container(), "org_1").state("docs");
}

// Returns "ok" for a sound database, the problems joined by "; " otherwise, and "" when the file
// could not be opened.
std::string integrityOf(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  std::string found;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK) {
      found = sqlite3_errmsg(db);
    } else {
      int stepped;
      while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        found += (found.empty() ? "" : "; ") + std::string(text ? text : "");
      }
      if (stepped != SQLITE_DONE) found += (found.empty() ? "" : "; ") + std::string(sqlite3_errmsg(db));
    }
    // Finalized before the close, which fails while a statement is open; a null statement is
    // accepted.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return found;
}

namespace {

// Reads pages of up to 500, each starting after the last path of the one before, until an empty
// page comes: 1200 rows in full pages take four reads.
std::set<std::string> pathsStored(const HostDomain& domain, bool folders) {
  auto store = VabeKit::DriveSyncState::make(stateDatabaseOf(domain));
  std::set<std::string> paths;
  std::optional<std::string> after;
  for (;;) {
    auto page = store->allItemsAfter(after, 500);
    if (page.empty()) return paths;
    for (const auto& item : page)
      if (folders || !item.isFolder) paths.insert(item.path);
    after = page.back().path;
  }
}

}  // namespace

std::set<std::string> filesStored(const HostDomain& domain) { return pathsStored(domain, false); }
std::set<std::string> rowsStored(const HostDomain& domain) { return pathsStored(domain, true); }

}  // namespace testsupport
