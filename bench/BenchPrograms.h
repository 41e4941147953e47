#pragma once
// What the benchmarks that start programs share: where the build's programs lie,
// the fake-drive program's own key, finding an outside program, and running one
// with its output thrown away while its time and peak memory are taken.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "VabeKit/client/DriveS3Credentials.h"

extern char** environ;

namespace bench {

// The key fake-drive accepts unless told otherwise.
inline const VabeKit::DriveS3Credentials fakeDriveCredentials{"fake-drive-key", "fake-drive-secret"};

// The build folder: the benchmarks lie in its bench/ folder, the programs at its top.
inline std::filesystem::path buildFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// An executable `name` in a folder of $PATH, else none.
inline std::optional<std::filesystem::path> onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

struct Run {
  double seconds = 0;
  double peakMiB = 0;
  double cpuSeconds = 0;  // user and system time of the program, threads included
  int status = -1;  // the exit status; -1 when a signal ended it
};

// Runs a program with its output thrown away: its time from spawn to exit and its
// peak memory. `extraEnvironment` entries ("NAME=value") win over inherited ones of
// the same name.
inline Run runMeasured(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> arguments = argv;
  std::vector<char*> args;
  for (auto& argument : arguments) args.push_back(argument.data());
  args.push_back(nullptr);
  const auto named = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment = extraEnvironment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string inherited = *entry;
    const bool overridden = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                                        [&](const std::string& extra) { return named(extra) == named(inherited); });
    if (!overridden) environment.push_back(inherited);
  }
  std::vector<char*> env;
  for (auto& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::system_error(failed, std::generic_category(), "cannot start " + argv[0]);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "wait4");
  }
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace bench
