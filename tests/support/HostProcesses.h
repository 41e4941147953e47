#pragma once
// vabe-drive-host as real processes over one domain, as several windows of one
// Mac would run it: each call is a process of its own that a test may kill, and
// what the Drive holds and what this Mac stored can be compared afterwards.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"

namespace testsupport {

struct HostProcessRun {
  ProgramResult result;
  double seconds = 0;  // from start to end
  std::string said() const { return result.output + result.errors; }
};

class HostProcesses {
 public:
  // The program is found in `buildDir`; absent when the test does not run through ctest.
  static const char* buildDirectory();

  HostProcesses(const HostDomain& domain, std::string buildDir) : domain_(domain), buildDir_(std::move(buildDir)) {}

  // Runs one call to its end; `started` is told its process id as soon as it runs.
  HostProcessRun run(const std::vector<std::string>& command, int timeoutSeconds = 60,
                     const std::function<void(int)>& started = {}) const;

 private:
  const HostDomain& domain_;
  std::string buildDir_;
};

// The vabe-drive-host program ctest built; "" when the test does not run through ctest.
std::string hostProgram();
// One call of that program over `domain`, run to its end as a process of its own.
ProgramResult runHost(const HostDomain& domain, const std::vector<std::string>& command,
                      const std::vector<std::string>& options = {"--timeout", "60"});

// A call of that program started in the background: its process id once it runs, and its result.
struct BackgroundHost {
  std::shared_ptr<std::atomic<int>> pid = std::make_shared<std::atomic<int>>(0);
  std::future<ProgramResult> result;
};
BackgroundHost startHost(const HostDomain& domain, const std::vector<std::string>& command,
                         const std::vector<std::string>& options = {"--timeout", "60"});
// A background call ended by a signal: its result, and how long it ran on after the signal.
struct SignalledHost {
  ProgramResult result;
  std::chrono::steady_clock::duration took{};
};
// How soon a call must end after Ctrl-C or SIGTERM. A test gives the call a --timeout of
// signalledCallTimeout, so that without the signal it would wait that long: the bound
// stands far below that, and far above what a machine loaded with sanitized builds
// takes to end a call.
inline constexpr std::chrono::seconds endsAfterASignalWithin{10};
inline const std::string signalledCallTimeout = "60";
// Whether process `pid` takes Ctrl-C and SIGTERM as its own by now (its main thread blocks
// them for the thread that watches for them, but for one it was started ignoring, which it
// leaves ignored), waiting for that up to a minute.
bool watchesInterrupts(int pid);
// Sends `signal` to the call once it takes Ctrl-C and SIGTERM as its own, waiting up to a
// minute for that, and waits for its end.
SignalledHost signalHost(BackgroundHost& host, int signal);

// The files the Drive holds, as paths (hidden ones and folder markers left out).
std::set<std::string> filesOnDrive(const FakeDriveEndpoint& drive, const std::string& prefix = "");
// Paths on one line, for a failing check's message.
std::string shown(const std::set<std::string>& files);
// The state database of the domain "org_1/docs".
std::filesystem::path stateDatabaseOf(const HostDomain& domain);
// What SQLite's integrity check finds in a state database: "ok", else its
// findings on one line. Read through a read-only connection of its own, which
// takes SQLite's locks as any other; "" when the file cannot be opened.
std::string integrityOf(const std::filesystem::path& database);
// The files this Mac stored for the domain "org_1/docs", as paths.
std::set<std::string> filesStored(const HostDomain& domain);
// Every row this Mac stored for that domain, folders (ending in "/") included.
std::set<std::string> rowsStored(const HostDomain& domain);

}  // namespace testsupport
