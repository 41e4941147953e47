#pragma once
// Live progress of a long fetch or upload on a terminal, the way aws and rclone
// users know it: bytes done of the total, the rate and the time left, redrawn
// in place from the extension's progress object until the request ends.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/tasks/Progress.h"

namespace host {

// "1.5 MiB", "512 B": a byte count as people read it.
std::string byteText(std::int64_t bytes);

// One progress line: "3.0 MiB of 12.0 MiB  1.5 MiB/s  6 s left". A total that
// is not known (1 or less) leaves out the total and the time left; no rate
// before any time passed or any byte went.
std::string progressLine(std::int64_t done, std::int64_t total, double seconds);

class LiveProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Draws `label` and the progress's counts on `terminal` every `interval`
  // until destroyed; the line is cleared then, so what follows starts clean.
  LiveProgress(std::shared_ptr<platform::Progress> progress, std::ostream& terminal, std::string label,
               std::chrono::milliseconds interval = std::chrono::milliseconds(250), Clock clock = {});
  ~LiveProgress();
  LiveProgress(const LiveProgress&) = delete;
  LiveProgress& operator=(const LiveProgress&) = delete;

 private:
  void draw();
  void run();

  std::shared_ptr<platform::Progress> progress_;
  std::ostream& terminal_;
  std::string label_;
  std::chrono::milliseconds interval_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread drawer_;
};

}  // namespace host
