#pragma once
// Turns Ctrl-C (SIGINT) and SIGTERM into a stop request, so a program in the
// platform's place cancels its running work the way the system's cancel does.
//
// Make one near the top of main, before any other thread starts: it blocks the
// two signals in the calling thread (threads started later inherit that) and a
// watcher thread of its own takes them. Destroying it restores the old mask.
// A signal the program was started with ignored (a background job of a shell
// without job control ignores Ctrl-C) stays ignored, as shells keep it.
#include <atomic>
#include <csignal>
#include <stop_token>
#include <thread>

#include "platform/posix/FileDescriptor.h"

namespace platform {

// Whether `signal` is ignored now, as a program finds one its parent ignored
// before it started; call it before changing how the signal is handled.
bool startedIgnoring(int signal);

class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Stopped once SIGINT or SIGTERM arrives.
  std::stop_token token() const noexcept { return source_.get_token(); }
  // Stopped once a second one arrives: the user insists, and what a program still does
  // after the first (a short look at what a cancelled request left) ends too.
  std::stop_token again() const noexcept { return again_.get_token(); }
  // The first signal that arrived, or 0.
  int signal() const noexcept { return signal_.load(); }
  // The conventional exit status after an interrupt: 128 + the signal.
  int exitStatus() const noexcept { return 128 + signal(); }

 private:
  void startWatcher();

  std::stop_source source_;
  std::stop_source again_;
  std::atomic<int> signal_{0};
  sigset_t previous_{};
  // The watcher sleeps in poll on both: the signals, and a wake-up for ending.
  FileDescriptor signals_;
  FileDescriptor wake_;
  std::thread watcher_;
};

}  // namespace platform
