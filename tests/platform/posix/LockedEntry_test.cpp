// Entries locked before they take their names, and the sweep that removes the
// ones whose maker is gone.
#include "platform/posix/LockedEntry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/posix/ProcessIdentity.h"
#include "support/EndedProcess.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

// Files named "f-<inode>": a name that only fits the entry it was given to.
// Provisional names are marked under `key`.
platform::LockedEntryNames inodeNames(const std::string& key = "the makers' key") {
  return {.kind = platform::EntryKind::file,
          .stem = "made-",
          .finalName = [](const std::string&, const struct stat& made) { return "f-" + std::to_string(made.st_ino); },
          .isFinalName = [](const std::string& name,
                            const struct stat& found) { return name == "f-" + std::to_string(found.st_ino); },
          .mark = [key](const std::string& text) { return platform::entryMark(key, text); }};
}

struct stat statusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

// An identity as names carry it.
std::string asNamePart(std::string identity) {
  std::replace(identity.begin(), identity.end(), ':', '.');
  return identity;
}

TEST(LockedEntry, AFileIsOwnerOnlyLockedAndNamedForWhatItIs) {
  testsupport::TemporaryFolder folder;
  auto made = platform::makeLockedEntry(folder.path(), inodeNames());
  struct stat status {};
  ASSERT_EQ(::stat(made.path.c_str(), &status), 0);
  EXPECT_EQ(made.path, folder.path() / ("f-" + std::to_string(status.st_ino)));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Held: no sweep takes it.
  EXPECT_EQ(platform::sweepLockedEntries(folder.path(), inodeNames()), 0u);
  EXPECT_TRUE(fs::exists(made.path));
  // Let go of (its maker gone): the next sweep does.
  made.lock.reset();
  EXPECT_EQ(platform::sweepLockedEntries(folder.path(), inodeNames()), 1u);
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(LockedEntry, TheSweepTakesOnlyWhatItsNamesSayAndItsMakerLeft) {
  testsupport::TemporaryFolder folder, other;
  const std::string ended = testsupport::endedProcessIdentity();
  ASSERT_FALSE(ended.empty());
  const std::string self = platform::currentProcessIdentity();
  const auto names = inodeNames();
  const struct stat here = statusOf(folder.path()), there = statusOf(other.path());
  const auto provisional = [&](const struct stat& place, const std::string& owner, const std::string& random) {
    return platform::provisionalName(names, place, owner, random);
  };
  const auto write = [&](const std::string& name, const std::string& contents) {
    std::ofstream(folder.path() / name) << contents;
    return folder.path() / name;
  };
  // A left file named for its own inode goes; a copy of it under that name elsewhere would not.
  const auto left = write("x", "left");
  struct stat status {};
  ::stat(left.c_str(), &status);
  fs::rename(left, folder.path() / ("f-" + std::to_string(status.st_ino)));
  const struct {
    std::string name;
    std::string contents;
    bool goes;
  } cases[] = {
      {"f-1", "a name for another inode", false},
      {provisional(here, ended, "a1b2c3"), "", true},           // provisional, its maker gone
      {provisional(here, ended, "a1b2c4"), "bytes", false},     // never written while provisional: not one
      {provisional(here, self, "a1b2c5"), "", false},           // its maker runs
      {provisional(there, ended, "a1b2c6"), "", false},         // made in another folder, and copied here
      {platform::provisionalName(inodeNames("another key"), here, ended, "a1b2c7"), "", false},
      {".made-" + asNamePart(ended) + "-a1b2c8", "", false},    // a provisional name's look, with no mark
      {".made-99999999-abcdef", "", false},
      {".made-" + asNamePart(ended) + "-toolong", "", false},   // not a provisional name
      {".other-" + asNamePart(ended) + "-a1b2c9", "", false},
  };
  for (const auto& c : cases) write(c.name, c.contents);
  EXPECT_EQ(platform::sweepLockedEntries(folder.path(), names), 2u);
  EXPECT_FALSE(fs::exists(folder.path() / ("f-" + std::to_string(status.st_ino))));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder.path() / c.name), !c.goes) << c.name;
}

}  // namespace
