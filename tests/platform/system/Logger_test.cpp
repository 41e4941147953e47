/*
 * Checks how a log message is built from a format and its arguments, and how the finished record
 * reaches a sink. The sink is set on the class and not on one logger, so a logger made afterwards
 * reports to it. It must be taken out again before what it captured goes away.
 */
#include "platform/system/Logger.h"

#include <gtest/gtest.h>

#include <vector>

using platform::Logger;
using platform::LogLevel;
using platform::LogRecord;

namespace {

TEST(Logger, FormatsFillArgumentsInOrderAndHidePrivateOnes) {
  struct Case {
    std::string format;
    std::vector<std::string> arguments;
    std::string expected;
  };
  const Case cases[] = {
      {"signal failed: %{public}s", {"the server is gone"}, "signal failed: the server is gone"},
      {"%s and %{public}s", {"a", "b"}, "a and b"},
      {"key %{private}s set", {"s3cr3t"}, "key <private> set"},
      {"100%% of %s", {"it"}, "100% of it"},
      {"missing: %s", {}, "missing: "},
      {"no arguments", {"extra"}, "no arguments"},
  };
  for (const auto& c : cases) {
    // The views only point into c.arguments, which outlives the call.
    std::vector<std::string_view> views(c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(Logger::formatted(c.format, views), c.expected) << c.format;
  }
}

TEST(Logger, ASinkReceivesEveryRecordWithItsTags) {
  std::vector<LogRecord> records;
  Logger::setSink([&](const LogRecord& record) { records.push_back(record); });
  Logger("io.example.sub", "extension").error("signal failed: %{public}s", {"boom"});
  // The sink holds a reference to the local records, so it is removed before the test ends.
  Logger::setSink({});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (LogRecord{"io.example.sub", "extension", LogLevel::error, "signal failed: boom"}));
}

}  // namespace
