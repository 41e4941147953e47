// A path-only handle names a file without opening it: whatever its name comes to
// lead to, the handle's path leads to the file named, and the handle's close
// leaves the process's record locks on that file as they were.
#include "platform/posix/PathHandle.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "platform/posix/FileDescriptor.h"
#include "support/SharedLockProbe.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TemporaryFolder;

// Takes a read lock where SQLite takes its shared lock, through `fd`.
void takeSharedLock(int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0x40000000 + 2;
  lock.l_len = 510;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0) << errno;
}

TEST(PathHandle, ItsCloseDropsNoLockOfTheProcessAsAReadersCloseDoes) {
  TemporaryFolder folder;
  const auto file = folder.write("held.sqlite", "bytes");
  const testsupport::SharedLockProbe probe(file);  // closes last: its own close would drop the lock
  platform::FileDescriptor holder(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(holder.isOpen());
  takeSharedLock(holder.get());
  ASSERT_EQ(probe.holder(), ::getpid());

  { const platform::PathHandle named(file); }
  EXPECT_EQ(probe.holder(), ::getpid()) << "closing a path-only handle dropped the process's lock";

  // What the handle spares the lock from: any other descriptor's close.
  { const platform::FileDescriptor reading(::open(file.c_str(), O_RDONLY | O_CLOEXEC)); }
  EXPECT_EQ(probe.holder(), 0);
}

TEST(PathHandle, ItsPathLeadsToTheFileNamedWhateverTheNameComesToLeadTo) {
  TemporaryFolder folder;
  const auto first = folder.write("first.txt", "first");
  const auto second = folder.write("second.txt", "second");
  const auto link = folder.path() / "link";
  fs::create_symlink(first, link);
  const platform::PathHandle named(link);
  struct stat linked {};
  ASSERT_EQ(::stat(first.c_str(), &linked), 0);
  EXPECT_EQ(named.status().st_ino, linked.st_ino);

  // The link turned elsewhere, and the file it named saved over by another.
  fs::remove(link);
  fs::create_symlink(second, link);
  fs::rename(folder.write("saved.txt", "saved"), first);
  EXPECT_EQ(TemporaryFolder::read(named.path()), "first");
  EXPECT_EQ(TemporaryFolder::read(link), "second");
  // The kernel still names it by the path it bore, though it bears none now.
  EXPECT_EQ(platform::currentPathOf(named.fd()), fs::canonical(folder.path()) / "first.txt");
}

TEST(PathHandle, AFolderHandleLeadsIntoThatFolderAndRefusesAFile) {
  TemporaryFolder folder;
  fs::create_directory(folder.path() / "a");
  fs::create_directory(folder.path() / "b");
  const auto link = folder.path() / "into";
  fs::create_symlink(folder.path() / "a", link);
  const auto named = platform::PathHandle::folder(link);
  fs::remove(link);
  fs::create_symlink(folder.path() / "b", link);
  std::ofstream(named.path() / "made.txt") << "made";
  EXPECT_TRUE(fs::exists(folder.path() / "a" / "made.txt"));
  EXPECT_FALSE(fs::exists(folder.path() / "b" / "made.txt"));

  const auto file = folder.write("file.txt", "x");
  try {
    platform::PathHandle::folder(file);
    FAIL() << "a file taken for a folder";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code().value(), ENOTDIR);
    EXPECT_EQ(error.path1(), file);
  }
}

}  // namespace
