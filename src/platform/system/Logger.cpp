/*
 * Fills a format's placeholders from a list of texts and hands the record to one process-wide
 * sink, or to standard error while none is set. The text is built before the lock is taken, so
 * threads wait for each other only during delivery.
 */
#include "platform/system/Logger.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace platform {
namespace {

struct SinkSlot {
  std::mutex mutex;
  Logger::Sink sink;
};

SinkSlot& slot() {
  static SinkSlot shared;
  return shared;
}

const char* nameOf(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
  }
  return "log";
}

}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

std::string Logger::formatted(std::string_view format, const std::vector<std::string_view>& arguments) {
  static constexpr std::string_view publicText = "%{public}s", privateText = "%{private}s", plainText = "%s";
  std::string message;
  auto next = arguments.begin();
  // A placeholder beyond the last argument gives an empty text; arguments left over are dropped.
  const auto take = [&]() -> std::string_view { return next == arguments.end() ? std::string_view() : *next++; };
  for (std::size_t at = 0; at < format.size();) {
    std::string_view rest = format.substr(at);
    if (rest.starts_with(publicText)) {
      message += take();
      at += publicText.size();
    } else if (rest.starts_with(privateText)) {
      // The argument is used up though its text is withheld, so later ones keep their places:
      // "%{private}s %s" with "a" and "b" gives "<private> b".
      take();
      message += "<private>";
      at += privateText.size();
    } else if (rest.starts_with(plainText)) {
      message += take();
      at += plainText.size();
    } else if (rest.starts_with("%%")) {
      message += '%';
      at += 2;
    } else {
      // A "%" that starts none of the known forms is copied, so "%d" comes out unchanged and takes
      // no argument.
      message += format[at++];
    }
  }
  return message;
}

void Logger::log(LogLevel level, std::string_view format, const std::vector<std::string_view>& arguments) const {
  LogRecord record{subsystem_, category_, level, formatted(format, arguments)};
  std::lock_guard lock(slot().mutex);
  if (slot().sink) {
    // The sink runs under the lock, so it gets one record at a time and must not itself log or
    // call setSink(), which would lock the same mutex again.
    slot().sink(record);
  } else {
    std::fprintf(stderr, "%s [%s] %s: %s\n", record.subsystem.c_str(), record.category.c_str(), nameOf(level),
                 record.message.c_str());
  }
}

void Logger::setSink(Sink sink) {
  std::lock_guard lock(slot().mutex);
  slot().sink = std::move(sink);
}

}  // namespace platform
