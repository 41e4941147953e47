#include "platform/posix/InterruptWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform {

bool startedIgnoring(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

namespace {

// The interrupts this process was not started ignoring. A blocked signal is kept
// pending even when ignored, so the watch must leave alone one it was handed as
// ignored (a background job of a shell without job control ignores Ctrl-C), or
// it would take it anyway.
sigset_t interrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM})
    if (!startedIgnoring(signal)) sigaddset(&set, signal);
  return set;
}

int checked(int fd, const char* what) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
  return fd;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  const sigset_t set = interrupts();
  signals_.reset(checked(signalfd(-1, &set, SFD_CLOEXEC), "signalfd"));
  wake_.reset(checked(eventfd(0, EFD_CLOEXEC), "eventfd"));
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
  try {
    startWatcher();
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    throw;
  }
}

// Sleeps until a signal comes or the watch ends: a program ends as soon as its
// work is done, with no polling interval to wait out. It watches on after the
// first signal, for a second one.
void InterruptWatch::startWatcher() {
  watcher_ = std::thread([this] {
    pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          if (!source_.stop_requested()) {
            signal_.store(static_cast<int>(info.ssi_signo));
            source_.request_stop();
            continue;
          }
          again_.request_stop();
          return;
        }
      }
      if (fds[1].revents & POLLIN) return;
    }
  });
}

InterruptWatch::~InterruptWatch() {
  const std::uint64_t one = 1;
  while (write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  watcher_.join();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace platform
