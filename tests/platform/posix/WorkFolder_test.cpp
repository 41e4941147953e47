// Work folders and the sweep that removes those a crash left behind.
#include "platform/posix/WorkFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "support/EndedProcess.h"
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

// What a process killed while it used a work folder leaves: the folder, under
// its name, held by no one.
fs::path leftBehind(const fs::path& parent) {
  auto made = platform::makeLockedEntry(parent, platform::workFolderNames("work-"));
  std::ofstream(made.path / "part") << "bytes";
  return made.path;  // the lock goes with `made`
}

struct stat statusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

TEST(WorkFolder, TheSweepTakesOnlyWhatNoProcessUses) {
  testsupport::TemporaryFolder parent, elsewhere;
  platform::WorkFolder inUse(parent.path(), "work-");
  // What a crash leaves: a work folder nobody holds, with a part still in it.
  const fs::path left = leftBehind(parent.path());
  ASSERT_TRUE(fs::exists(left / "part")) << left;
  // A copy of such a folder, under its very name, in another folder.
  fs::create_directory(elsewhere.path() / left.filename());
  // A file, folders named some other way or only looking like work folders, and a
  // link to a folder: none of them is a work folder.
  const std::string lookAlikes[] = {"work-4242-a1b2c3", "work-4242-a1b2c3-0123456789abcdef", "work-a1b2c3",
                                    "work-4244-toolong", "other-4245-a1b2c3"};
  std::ofstream(parent.path() / "work-4243-file01") << "x";
  for (const auto& name : lookAlikes) {
    fs::create_directory(parent.path() / name);
    std::ofstream(parent.path() / name / "mine") << "the user's";
  }
  fs::create_directory_symlink(left, parent.path() / "work-4246-link01");

  EXPECT_EQ(platform::sweepLeftWorkFolders(elsewhere.path(), "work-"), 0u);
  EXPECT_EQ(platform::sweepLeftWorkFolders(parent.path(), "work-"), 1u);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(inUse.path()));
  EXPECT_TRUE(fs::exists(parent.path() / "work-4243-file01"));
  for (const auto& name : lookAlikes) EXPECT_TRUE(fs::exists(parent.path() / name / "mine")) << name;
  EXPECT_EQ(platform::sweepLeftWorkFolders(parent.path() / "missing", "work-"), 0u);
}

TEST(WorkFolder, OneNotYetLockedGoesOnlyOnceItsProcessHasEnded) {
  testsupport::TemporaryFolder parent, elsewhere;
  // A folder is made under a name with "." in front and takes its own once locked: a sweep
  // running between the two never takes it from a live process.
  const pid_t ended = testsupport::endedProcessId();
  ASSERT_GE(ended, 0);
  const auto names = platform::workFolderNames("work-");
  const struct stat here = statusOf(parent.path()), there = statusOf(elsewhere.path());
  const auto provisional = [&](const struct stat& place, pid_t pid) {
    return platform::provisionalName(names, place, std::to_string(pid), "a1b2c3");
  };
  const struct {
    std::string name;
    bool goes;
  } cases[] = {
      {provisional(here, ::getpid()), false},                     // this process, about to lock it
      {provisional(here, ended), true},                           // made by a process now gone
      {provisional(there, ended), false},                         // made elsewhere, and copied here
      {".work-" + std::to_string(ended) + "-a1b2c3", false},      // a provisional name's look, with no mark
      {".work-" + std::to_string(ended) + "-toolong", false},     // not a work folder's name
      {".other-" + std::to_string(ended) + "-a1b2c3", false},
  };
  for (const auto& folder : cases) fs::create_directory(parent.path() / folder.name);
  EXPECT_EQ(platform::sweepLeftWorkFolders(parent.path(), "work-"), 1u);
  for (const auto& folder : cases) EXPECT_EQ(fs::exists(parent.path() / folder.name), !folder.goes) << folder.name;
  platform::WorkFolder made(parent.path(), "work-");
  EXPECT_FALSE(made.path().filename().string().starts_with(".")) << made.path();
}

TEST(WorkFolder, ManySweepsNeverTakeAFolderInUse) {
  // Processes each making and using work folders while sweeping the others' leftovers.
  testsupport::TemporaryFolder parent;
  std::vector<pid_t> children;
  for (int child = 0; child < 4; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int lost = 0;
      for (int round = 0; round < 200; ++round) {
        platform::sweepLeftWorkFolders(parent.path(), "work-");
        platform::WorkFolder folder(parent.path(), "work-");
        std::ofstream(folder.path() / "part") << "bytes";
        if (!fs::exists(folder.path() / "part")) ++lost;
      }
      ::_exit(lost == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a work folder went while in use";
  }
  EXPECT_TRUE(fs::is_empty(parent.path()));
}

}  // namespace
