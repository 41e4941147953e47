#include "platform/system/Workspace.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace platform {
namespace {

std::mutex openerLock;
std::function<bool(const URL&)> replacement;

bool startDetached(const std::string& program, const std::string& address) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(address.c_str()), nullptr};
  pid_t child = 0;
  const int started = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  // Reaped on a thread of its own, so no zombie stays behind while the caller waits.
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace

bool openURL(const URL& url) {
  std::function<bool(const URL&)> opener;
  {
    std::lock_guard guard(openerLock);
    opener = replacement;
  }
  if (opener) return opener(url);
  if (const char* browser = std::getenv("BROWSER"); browser && *browser) return startDetached(browser, url.absoluteString());
  return startDetached("xdg-open", url.absoluteString());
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
