#pragma once
// The system logger: messages tagged with a subsystem, a category and a level.
//
// Formats take "%{public}s" and "%s" for text arguments, filled in order; a
// "%{private}s" argument is never written, only "<private>" in its place, and
// "%%" is a percent sign. Messages go to standard error unless a sink is set
// (hosts and tests set one to collect them).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { debug, info, notice, error, fault };

struct LogRecord {
  std::string subsystem;
  std::string category;
  LogLevel level;
  std::string message;
  bool operator==(const LogRecord&) const = default;
};

class Logger {
 public:
  using Sink = std::function<void(const LogRecord&)>;

  Logger(std::string subsystem, std::string category);

  void log(LogLevel level, std::string_view format, const std::vector<std::string_view>& arguments = {}) const;
  void error(std::string_view format, const std::vector<std::string_view>& arguments = {}) const {
    log(LogLevel::error, format, arguments);
  }

  // Where every logger's messages go from now on; an empty sink restores standard error.
  static void setSink(Sink sink);

  // The message `format` makes of `arguments`.
  static std::string formatted(std::string_view format, const std::vector<std::string_view>& arguments);

  const std::string& subsystem() const noexcept { return subsystem_; }
  const std::string& category() const noexcept { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace platform
