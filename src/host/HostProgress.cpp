#include "host/HostProgress.h"

#include <cmath>
#include <cstdio>

namespace host {

std::string byteText(std::int64_t bytes) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

namespace {

std::string durationText(double seconds) {
  const auto whole = static_cast<std::int64_t>(std::ceil(seconds));
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

}  // namespace

std::string progressLine(std::int64_t done, std::int64_t total, double seconds) {
  const bool knownTotal = total > 1;
  std::string line = byteText(done);
  if (knownTotal) line += " of " + byteText(total);
  if (seconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    line += "  " + byteText(static_cast<std::int64_t>(rate)) + "/s";
    if (knownTotal && done < total) line += "  " + durationText(static_cast<double>(total - done) / rate) + " left";
  }
  return line;
}

LiveProgress::LiveProgress(std::shared_ptr<platform::Progress> progress, std::ostream& terminal, std::string label,
                           std::chrono::milliseconds interval, Clock clock)
    : progress_(std::move(progress)),
      terminal_(terminal),
      label_(std::move(label)),
      interval_(interval),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      start_(clock_()) {
  draw();
  drawer_ = std::thread([this] { run(); });
}

LiveProgress::~LiveProgress() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  drawer_.join();
  draw();
  // Clear the line: the command's own lines follow.
  terminal_ << "\r\x1b[K" << std::flush;
}

void LiveProgress::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) draw();
}

void LiveProgress::draw() {
  const double seconds = std::chrono::duration<double>(clock_() - start_).count();
  terminal_ << "\r\x1b[K" << label_ << "  "
            << progressLine(progress_->completedUnitCount(), progress_->totalUnitCount(), seconds) << std::flush;
}

}  // namespace host
