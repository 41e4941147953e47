#include "host/HostProgress.h"

#include <gtest/gtest.h>

#include <sstream>

// The live progress line: bytes done of the total, the rate and the time left.

namespace {

TEST(HostProgress, TheLineSaysBytesRateAndTimeLeft) {
  struct Case {
    std::int64_t done, total;
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {0, 1000, 0, "0 B of 1000 B"},
      {0, 1000, 3, "0 B of 1000 B"},  // nothing went yet: no rate to tell
      {512 * 1024, 2 * 1024 * 1024, 1, "512.0 KiB of 2.0 MiB  512.0 KiB/s  3 s left"},
      {1536, 1, 2, "1.5 KiB  768 B/s"},  // a total not known: no time left
      {4096, 4096, 2, "4.0 KiB of 4.0 KiB  2.0 KiB/s"},
      {5000, 4096, 2, "4.9 KiB of 4.0 KiB  2.4 KiB/s"},  // past the total: no time left either
      {1024, 1024LL * 1024 * 1024, 1, "1.0 KiB of 1.0 GiB  1.0 KiB/s  291 h 16 min left"},
      {100 * 1024 * 1024, 200 * 1024 * 1024, 50, "100.0 MiB of 200.0 MiB  2.0 MiB/s  50 s left"},
      {10, 130, 10, "10 B of 130 B  1 B/s  2 min 0 s left"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::progressLine(c.done, c.total, c.seconds), c.line);
}

TEST(HostProgress, DrawsInPlaceFromTheProgressAndClearsTheLineAtTheEnd) {
  auto progress = platform::Progress::make(4096);
  std::ostringstream terminal;
  const auto start = std::chrono::steady_clock::time_point{};
  auto now = start;
  {
    // An interval no test waits for: the first and the last drawing are what count.
    host::LiveProgress live(progress, terminal, "the upload of a.bin", std::chrono::hours(1), [&] { return now; });
    EXPECT_EQ(terminal.str(), "\r\x1b[Kthe upload of a.bin  0 B of 4.0 KiB");
    progress->setCompletedUnitCount(2048);
    now = start + std::chrono::seconds(2);
  }
  EXPECT_EQ(terminal.str(),
            "\r\x1b[Kthe upload of a.bin  0 B of 4.0 KiB"
            "\r\x1b[Kthe upload of a.bin  2.0 KiB of 4.0 KiB  1.0 KiB/s  2 s left"
            "\r\x1b[K");
}

}  // namespace
