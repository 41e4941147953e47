#include "platform/system/Workspace.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/BrowserCommand.h"

extern char** environ;

namespace platform {
namespace {

std::mutex openerLock;
std::function<bool(const URL&)> replacement;

// How long a browser program may take to fail at once; one that runs longer is taken as
// started. xdg-open without a browser, or a $BROWSER that is not one, ends well within it.
constexpr auto failureWindow = std::chrono::milliseconds(1500);

std::string describeEnd(int status) {
  if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("was ended by signal ") + ::strsignal(WTERMSIG(status));
  return "ended";
}

// Starts the program `words` names, with the rest as its arguments; gives what went wrong,
// none when it runs (or finished well) after the failure window.
std::optional<std::string> startDetached(const std::vector<std::string>& words) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int started = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return "could not be started (" + std::string(::strerror(started)) + ")";
  const auto deadline = std::chrono::steady_clock::now() + failureWindow;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
      return describeEnd(status);
    }
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running: reaped on a thread of its own, so no zombie stays behind while the caller waits.
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace

bool openURL(const URL& url) { return !openURLProblem(url); }

std::optional<std::string> openURLProblem(const URL& url) {
  std::function<bool(const URL&)> opener;
  {
    std::lock_guard guard(openerLock);
    opener = replacement;
  }
  if (opener) return opener(url) ? std::nullopt : std::optional<std::string>("the page could not be opened");
  const std::string address = url.absoluteString();
  const char* browser = std::getenv("BROWSER");
  const auto commands = browserCommands(browser ? browser : "", address);
  if (!commands.empty()) {
    // The first command that starts wins; when none does, each says why.
    std::string problems;
    for (const auto& command : commands) {
      const auto problem = startDetached(command.words);
      if (!problem) return std::nullopt;
      problems += (problems.empty() ? "" : "; ") + std::string("$BROWSER (\"") + command.entry + "\") " + *problem;
    }
    return problems;
  }
  if (auto problem = startDetached({"xdg-open", address})) {
    return "xdg-open " + *problem + (browser && *browser ? "; $BROWSER names no command" : "; $BROWSER is not set");
  }
  return std::nullopt;
}

void WorkspaceStandIn::useOpener(std::function<bool(const URL&)> opener) {
  std::lock_guard guard(openerLock);
  replacement = std::move(opener);
}

void WorkspaceStandIn::useStandard() {
  std::lock_guard guard(openerLock);
  replacement = nullptr;
}

}  // namespace platform
