#include "platform/posix/InterruptWatch.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

namespace platform {

namespace {

sigset_t interrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  const sigset_t set = interrupts();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
  watcher_ = std::thread([this, set] {
    // A short wait keeps the watcher able to notice that it should end.
    const timespec wait{0, 100'000'000};
    while (!closing_.load()) {
      const int taken = sigtimedwait(&set, nullptr, &wait);
      if (taken > 0) {
        signal_.store(taken);
        source_.request_stop();
        return;
      }
    }
  });
}

InterruptWatch::~InterruptWatch() {
  closing_.store(true);
  watcher_.join();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace platform
