#include "platform/posix/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/posix/FileDescriptor.h"
#include "platform/tasks/Task.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Once the program is gone, how long descendants that escaped its process group
// may keep its output open before we stop reading.
constexpr std::chrono::seconds drainGrace{5};
// How often to look whether the program has ended while its output stays open.
constexpr std::chrono::milliseconds exitCheck{100};

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

struct Pipe {
  FileDescriptor read, write;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno, "cannot make a pipe");
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

// Both spawn structures, destroyed whatever happens.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

void check(int result, const char* what) {
  if (result != 0) fail(result, what);
}

pid_t spawn(const std::string& executable, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, int outFd, int errFd) {
  SpawnSetup setup;
  check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0), "cannot set up stdin");
  check(posix_spawn_file_actions_adddup2(&setup.actions, outFd, 1), "cannot set up stdout");
  check(posix_spawn_file_actions_adddup2(&setup.actions, errFd, 2), "cannot set up stderr");
  // Descriptors that some library opened without close-on-exec stay ours too.
  check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3), "cannot set up descriptors");

  // A session of its own: its own process group, and no controlling terminal it
  // could read from or stop on. Signals as a fresh program expects them, whatever
  // this process blocks or ignores (Ctrl-C is taken by a watcher thread here).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  check(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
        "cannot set up the process");
  check(posix_spawnattr_setsigmask(&setup.attributes, &none), "cannot set up signals");
  check(posix_spawnattr_setsigdefault(&setup.attributes, &defaults), "cannot set up signals");

  std::vector<char*> argv{const_cast<char*>(executable.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int result = ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (result != 0) fail(result, "cannot start " + executable);
  return pid;
}

// Keeps the last `limit` bytes.
void appendTail(std::string& text, const char* bytes, std::size_t count, std::size_t limit) {
  text.append(bytes, count);
  if (text.size() > limit) text.erase(0, text.size() - limit);
}

// Whether the program has ended, without reaping it: while it stays a zombie its
// process group id cannot be taken by anyone else, so killing the group is safe.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    if (errno != EINTR) return true;  // not ours any more; nothing to wait for
  return info.si_pid == pid;
}

}  // namespace

ProgramRun runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                      const ProgramRunOptions& options, std::stop_token stop) {
  if (executable.empty() || executable.front() != '/')
    fail(EINVAL, "cannot start " + executable + ": not an absolute path");
  checkCancellation(stop);
  FileDescriptor stopSignal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stopSignal.isOpen()) fail(errno, "cannot make an event descriptor");
  Pipe out, err;
  const pid_t pid = spawn(executable, arguments, options.environment, out.write.get(), err.write.get());
  out.write.reset();
  err.write.reset();

  std::stop_callback onStop(stop, [fd = stopSignal.get()] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
  });

  ProgramRun run;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(options.timeLimit);
  std::optional<Clock::time_point> giveUpReading;  // set once the program is gone or killed
  bool ended = false, killed = false, cancelled = false;
  auto killGroup = [&] {
    ::kill(-pid, SIGKILL);  // interactive shells ignore SIGTERM
    killed = true;
  };
  char buffer[65536];
  while (true) {
    if (!ended && hasEnded(pid)) {
      ended = true;
      ::kill(-pid, SIGKILL);  // what it left behind in its group
      giveUpReading = Clock::now() + drainGrace;
    }
    if (!out.read.isOpen() && !err.read.isOpen() && ended) break;
    const auto now = Clock::now();
    if (!ended && !killed && (now >= deadline || stop.stop_requested())) {
      run.timedOut = !stop.stop_requested();
      cancelled = stop.stop_requested();
      killGroup();
      giveUpReading = now + drainGrace;
    }
    if (giveUpReading && now >= *giveUpReading) break;

    auto wait = std::min<Clock::duration>(giveUpReading ? *giveUpReading - now : deadline - now, exitCheck);
    pollfd fds[3];
    nfds_t count = 0;
    if (out.read.isOpen()) fds[count++] = {out.read.get(), POLLIN, 0};
    if (err.read.isOpen()) fds[count++] = {err.read.get(), POLLIN, 0};
    if (!killed) fds[count++] = {stopSignal.get(), POLLIN, 0};
    const int timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, Clock::duration::zero())).count());
    if (::poll(fds, count, timeout) < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot wait for " + executable);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0 || fds[i].fd == stopSignal.get()) continue;
      const bool isOut = fds[i].fd == out.read.get();
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) appendTail(isOut ? run.output : run.errors, buffer, static_cast<std::size_t>(got), options.outputLimit);
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) (isOut ? out.read : err.read).reset();
    }
  }

  if (!ended) ::kill(-pid, SIGKILL);  // still running once we stopped reading
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) break;
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  if (cancelled) throw CancellationError();
  return run;
}

}  // namespace platform
