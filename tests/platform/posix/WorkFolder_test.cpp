// Work folders and the sweep that removes those a crash left behind.
#include "platform/posix/WorkFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/posix/ProcessIdentity.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(WorkFolder, IsPrivateAndGoesWithItsContents) {
  testsupport::TemporaryFolder parent;
  fs::path made;
  {
    platform::WorkFolder folder(parent.path(), "work-");
    made = folder.path();
    EXPECT_EQ(made.parent_path(), parent.path());
    EXPECT_TRUE(made.filename().string().starts_with("work-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ofstream(made / "part") << "bytes";
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST(WorkFolder, TheSweepTakesOnlyWhatNoProcessUses) {
  testsupport::TemporaryFolder parent;
  platform::WorkFolder inUse(parent.path(), "work-");
  // What a crash leaves: a work folder nobody holds, with a part still in it.
  const fs::path left = parent.path() / "work-4242-a1b2c3";
  fs::create_directory(left);
  std::ofstream(left / "part") << "bytes";
  // A file, a folder named some other way, and a link to a folder: none of them is a work folder.
  std::ofstream(parent.path() / "work-4243-file01") << "x";
  for (auto name : {"work-a1b2c3", "work-4244-toolong", "other-4245-a1b2c3"}) fs::create_directory(parent.path() / name);
  fs::create_directory_symlink(left, parent.path() / "work-4246-link01");

  EXPECT_EQ(platform::sweepLeftWorkFolders(parent.path(), "work-"), 1u);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(inUse.path()));
  for (auto name : {"work-4243-file01", "work-a1b2c3", "work-4244-toolong", "other-4245-a1b2c3"})
    EXPECT_TRUE(fs::exists(parent.path() / name)) << name;
  EXPECT_EQ(platform::sweepLeftWorkFolders(parent.path() / "missing", "work-"), 0u);
}

TEST(ProcessIdentity, TellsARunningProcessFromAnEndedOne) {
  EXPECT_TRUE(platform::isProcessRunning(platform::currentProcessIdentity()));
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string identity = platform::currentProcessIdentity();
    (void)!::write(pipeFds[1], identity.data(), identity.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char buffer[64] = {};
  const auto length = ::read(pipeFds[0], buffer, sizeof buffer - 1);
  ::close(pipeFds[0]);
  ASSERT_GT(length, 0);
  ::waitpid(child, nullptr, 0);
  const std::string ended(buffer, static_cast<std::size_t>(length));
  EXPECT_FALSE(platform::isProcessRunning(ended)) << ended;
  // The same id with another start time is another process.
  const std::string self = platform::currentProcessIdentity();
  EXPECT_FALSE(platform::isProcessRunning(self.substr(0, self.find(':')) + ":1"));
  // What cannot be read counts as running.
  EXPECT_TRUE(platform::isProcessRunning("not an identity"));
}

}  // namespace
