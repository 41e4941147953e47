// The process umask, read where the kernel shows it rather than by setting another.
#include "platform/posix/ProcessUmask.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/ScopedUmask.h"

namespace {

TEST(ProcessUmask, IsReadAsItIsAndLeftSo) {
  for (const mode_t mask : {0000, 0022, 0027, 0077, 0777}) {
    SCOPED_TRACE(mask);
    testsupport::ScopedUmask scoped(mask);
    EXPECT_EQ(platform::processUmask(), mask);
    // Still the same: reading it changed nothing.
    const mode_t after = ::umask(mask);
    EXPECT_EQ(after, mask);
  }
}

}  // namespace
