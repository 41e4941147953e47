#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <cstdlib>
#include <system_error>

extern char** environ;

namespace testsupport {
namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
  void closeEnd(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input,
                         const ProgramOptions& options) {
  // A reader that exits early must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());

  // Signals to ignore are set up by a shell that then runs the program in its place,
  // as a script's background job is started: posix_spawn can only reset them.
  std::vector<std::string> words = argv;
  if (!options.startIgnoring.empty()) {
    std::string trap = "trap ''";
    for (const int signal : options.startIgnoring) trap += " " + std::to_string(signal);
    words.insert(words.begin(), {"/bin/sh", "-c", trap + "; exec \"$0\" \"$@\""});
  }
  std::vector<char*> args;
  for (const auto& a : words) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Ctrl-C and SIGTERM as a program started from a terminal finds them, so that a
  // test that sends one means the same whether this test process runs in the
  // foreground or as a background job that ignores them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  // This process's environment, with the given entries replacing those of the
  // same name; of two given entries of one name, the later.
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  const auto givenLater = [&](const std::string& name, std::size_t after) {
    return std::any_of(options.environment.begin() + static_cast<std::ptrdiff_t>(after), options.environment.end(),
                       [&](const std::string& given) { return given.starts_with(name); });
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (!givenLater(nameOf(text), 0)) environment.push_back(text);
  }
  for (std::size_t i = 0; i < options.environment.size(); ++i)
    if (!givenLater(nameOf(options.environment[i]), i + 1)) environment.push_back(options.environment[i]);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    errno = rc;
    fail("posix_spawn");
  }
  in.closeEnd(0);
  out.closeEnd(1);
  err.closeEnd(1);
  if (options.started) options.started(pid);

  ProgramResult result;
  std::size_t written = 0;
  if (input.empty()) in.closeEnd(1);
  char buffer[65536];
  while (out.fds[0] >= 0 || err.fds[0] >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    if (in.fds[1] >= 0) fds[n++] = {in.fds[1], POLLOUT, 0};
    if (out.fds[0] >= 0) fds[n++] = {out.fds[0], POLLIN, 0};
    if (err.fds[0] >= 0) fds[n++] = {err.fds[0], POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.fds[1]) {
        ssize_t w = ::write(in.fds[1], input.data() + written, input.size() - written);
        if (w < 0 && errno != EINTR && errno != EAGAIN) {
          in.closeEnd(1);
        } else if (w > 0) {
          written += static_cast<std::size_t>(w);
          if (written == input.size()) in.closeEnd(1);
        }
        continue;
      }
      bool isOut = fds[i].fd == out.fds[0];
      ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      if (r > 0) {
        (isOut ? result.output : result.errors).append(buffer, static_cast<std::size_t>(r));
        if (!isOut && options.errorsSoFar) options.errorsSoFar(result.errors);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        (isOut ? out : err).closeEnd(0);
      }
    }
  }
  in.closeEnd(1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) fail("waitpid");
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

bool processEnds(int pid) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < giveUp) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.substr(line.rfind(')') + 2, 1);  // after the program's name, which may hold anything
    if (state == "Z" || state == "X") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::filesystem::path sourceDirectory() {
  if (const char* dir = std::getenv("VABE_SOURCE_DIR"); dir && *dir) return dir;
#ifdef VABE_DEFAULT_SOURCE_DIR
  return VABE_DEFAULT_SOURCE_DIR;
#else
  return std::filesystem::current_path();
#endif
}

}  // namespace testsupport
