#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/SpecialFiles.h"
#include "support/TemporaryFolder.h"

// Where `get` puts a file, as a shell user reads cp's target: a link is
// written through, a folder is fetched into, and nothing but a regular file is
// ever replaced. The temporaries beside the destination fit any name the
// destination fits, and a sweep takes only what a host made and left. Each
// call is a vabe-drive-host process of its own against the fake Drive.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HostGetTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
    fs::create_directories(temporaries);
  }

  ProgramResult host(const std::vector<std::string>& command, std::function<void(int)> started = {}) {
    auto argv = domain.arguments(command);
    argv.insert(argv.begin(), hostProgram());
    return runProgram(argv, "", {.environment = {"TMPDIR=" + temporaries.string()}, .started = std::move(started)});
  }

  std::size_t fetches(const std::string& key) const { return drive.countRequests({"GET", "/docs/" + key}); }

  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain{drive.endpoint(), drive.credentials(), folder.path()};
  fs::path temporaries = folder.path() / "tmp";
};

TEST_F(HostGetTargets, ALinkIsWrittenThroughAndOnlyARegularFileIsEverReplaced) {
  drive.putObject("Welcome.txt", "from the Drive");
  struct Case {
    const char* name;
    // Lays out `local` and `elsewhere`; gives LOCAL.
    std::function<fs::path(const fs::path& local, const fs::path& elsewhere)> setUp;
    bool fetched;                       // true: the bytes land at `landed`; false: refused before any fetch
    const char* landed;                 // relative to the case's folder
    std::vector<std::string> words;     // in what the host says
    std::function<void(const fs::path& local, const fs::path& elsewhere)> check;
  };
  // A device of the test's own for a link to lead to (a socket where the test may
  // not make devices), never the machine's: a get that wrongly wrote through the
  // link would replace what it leads to.
  const fs::path device = folder.path() / "special" / "device";
  fs::create_directories(device.parent_path());
  const std::string deviceKind = makeDeviceOrSocket(device);
  const auto isLinkTo = [](const fs::path& link, const fs::path& to) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link;
    if (fs::is_symlink(fs::symlink_status(link))) {
      EXPECT_EQ(fs::read_symlink(link), to);
    }
  };
  const Case cases[] = {
      {"a link to a file in another folder",
       [](const fs::path& local, const fs::path& elsewhere) {
         std::ofstream(elsewhere / "target.txt") << "old bytes";
         fs::permissions(elsewhere / "target.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
         fs::create_symlink("../elsewhere/target.txt", local / "link");
         return local / "link";
       },
       true, "elsewhere/target.txt", {"fetched Welcome.txt (14 bytes) into "},
       [&](const fs::path& local, const fs::path& elsewhere) {
         isLinkTo(local / "link", "../elsewhere/target.txt");
         EXPECT_EQ(fs::status(elsewhere / "target.txt").permissions(),
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
       }},
      {"a dangling link",
       [](const fs::path& local, const fs::path&) {
         fs::create_symlink("../elsewhere/new.txt", local / "link");
         return local / "link";
       },
       true, "elsewhere/new.txt", {"fetched Welcome.txt"},
       [&](const fs::path& local, const fs::path&) { isLinkTo(local / "link", "../elsewhere/new.txt"); }},
      {"a named pipe",
       [](const fs::path& local, const fs::path&) {
         makeNamedPipe(local / "pipe");
         return local / "pipe";
       },
       false, "", {"/local/pipe\" is a named pipe (FIFO) on this Mac, not a regular file", "only ever replaces a regular file"},
       [](const fs::path& local, const fs::path&) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(local / "pipe"))); }},
      {"a link to a device",
       [&](const fs::path& local, const fs::path&) {
         fs::create_symlink(device, local / "null");
         return local / "null";
       },
       false, "", {"/local/null\" leads to \"" + device.string() + "\", " + deviceKind + " on this Mac, not a regular file"},
       [&](const fs::path& local, const fs::path&) {
         isLinkTo(local / "null", device);
         const auto status = fs::symlink_status(device);
         EXPECT_TRUE(deviceKind == "a device" ? fs::is_character_file(status) : fs::is_socket(status)) << device;
         EXPECT_EQ(TemporaryFolder::namesIn(device.parent_path()), std::set<std::string>{"device"});
       }},
      {"a folder",
       [](const fs::path& local, const fs::path&) {
         fs::create_directory(local / "into");
         return local / "into";
       },
       true, "local/into/Welcome.txt", {"fetched Welcome.txt"}, {}},
      {"a link to a folder",
       [](const fs::path& local, const fs::path&) {
         fs::create_directory_symlink("../elsewhere", local / "there");
         return local / "there";
       },
       true, "elsewhere/Welcome.txt", {"fetched Welcome.txt"},
       [&](const fs::path& local, const fs::path&) { isLinkTo(local / "there", "../elsewhere"); }},
      // "a.txt/" asks for a folder, as cp reads it: a file there is not one.
      {"a file, named with a trailing slash",
       [](const fs::path& local, const fs::path&) {
         std::ofstream(local / "a.txt") << "mine";
         return fs::path((local / "a.txt").string() + "/");
       },
       false, "", {"/local/a.txt/\" is a file on this Mac, not a folder"},
       [](const fs::path& local, const fs::path&) { EXPECT_EQ(TemporaryFolder::read(local / "a.txt"), "mine"); }},
      {"nothing, named with a trailing slash",
       [](const fs::path& local, const fs::path&) { return fs::path((local / "new").string() + "/"); },
       false, "", {"no folder on this Mac at \"", "/local/new/\" to fetch into"}, {}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path place = folder.path() / ("case" + std::to_string(++round));
    const fs::path local = place / "local", elsewhere = place / "elsewhere";
    fs::create_directories(local);
    fs::create_directories(elsewhere);
    const fs::path target = c.setUp(local, elsewhere);
    const auto before = TemporaryFolder::entriesUnder(place);
    const std::size_t fetchesBefore = fetches("Welcome.txt");

    const auto result = host({"get", "Welcome.txt", target.string()});
    const std::string said = result.output + result.errors;
    for (const auto& word : c.words) EXPECT_TRUE(has(said, word)) << "missing \"" << word << "\" in\n" << said;
    auto expected = before;
    if (c.fetched) {
      EXPECT_EQ(result.exitCode, 0) << said;
      EXPECT_EQ(TemporaryFolder::read(place / c.landed), "from the Drive");
      expected.insert(c.landed);
    } else {
      EXPECT_EQ(result.exitCode, 1) << said;
      EXPECT_EQ(fetches("Welcome.txt"), fetchesBefore) << "fetched before it was refused";
    }
    // Nothing else was made or left, beside the link or beside its target.
    EXPECT_EQ(TemporaryFolder::entriesUnder(place), expected);
    if (c.check) c.check(local, elsewhere);
  }
  EXPECT_TRUE(fs::is_empty(temporaries)) << "left in " << temporaries;
}

// Hidden temporaries of fetches in `folder`, by the look of their names.
std::set<std::string> lookingLikeTemporaries(const fs::path& folder) {
  std::set<std::string> found;
  for (const auto& name : TemporaryFolder::namesIn(folder))
    if (name.starts_with(".") && has(name, ".vabe-") && name.ends_with(".part")) found.insert(name);
  return found;
}

TEST_F(HostGetTargets, TheSweepTakesWhatAKilledHostLeftAndNoFileThatOnlyLooksLikeIt) {
  // Files named as temporaries are, or once were: one the Drive holds, one the user made.
  const std::string fromTheDrive = ".a.txt.vabe-0B6C1F2E-1D3A-4C5B-9E8F-112233445566.part";
  const std::string usersOwn = ".notes.txt.vabe-5f1e0c8a9b7d6e4f.part";
  drive.putObject(fromTheDrive, "the Drive's file");
  drive.putObject("killed.bin", std::string(300'000, 'k'));
  drive.putObject("later.txt", "fetched later");
  const fs::path local = folder.path() / "local", other = folder.path() / "other";
  fs::create_directories(local);
  fs::create_directories(other);
  ASSERT_EQ(host({"get", fromTheDrive, local.string()}).exitCode, 0);
  std::ofstream(local / usersOwn) << "mine";

  // Killed while its bytes arrive: its temporary stays behind.
  auto victim = std::make_shared<std::atomic<int>>(0);
  drive.addFault(FakeDriveFault::killPoint([victim] { return victim->load(); }).on("GET", "/docs/killed.bin"));
  const auto killed = host({"get", "killed.bin", (local / "killed.bin").string()}, [victim](int pid) { victim->store(pid); });
  ASSERT_EQ(killed.signal, SIGKILL) << killed.errors;
  std::set<std::string> left;
  for (const auto& name : lookingLikeTemporaries(local))
    if (name.starts_with(".killed.bin.vabe-")) left.insert(name);
  ASSERT_EQ(left.size(), 1u);
  const std::string temporary = *left.begin();
  // A copy of it, under its very name, in another folder.
  fs::copy_file(local / temporary, other / temporary);
  // Empty files of the user's, named as a temporary that waits for its lock is
  // named, for hosts that ended (the killed one, and an id no process has), with
  // and without a mark.
  const std::string provisionalLookAlikes[] = {".vabe-fetch-99999999-abcdef",
                                               ".vabe-fetch-" + std::to_string(victim->load()) + "-abcdef",
                                               ".vabe-fetch-99999999.12345-abcdef-0123456789abcdef"};
  for (const auto& name : provisionalLookAlikes) std::ofstream(local / name).flush();

  for (const auto& into : {local, other}) {
    const auto later = host({"get", "later.txt", (into / "later.txt").string()});
    EXPECT_EQ(later.exitCode, 0) << later.errors;
  }
  EXPECT_EQ(lookingLikeTemporaries(local), (std::set<std::string>{fromTheDrive, usersOwn}));
  for (const auto& name : provisionalLookAlikes) EXPECT_TRUE(fs::exists(local / name)) << name;
  EXPECT_EQ(TemporaryFolder::read(local / fromTheDrive), "the Drive's file");
  EXPECT_EQ(TemporaryFolder::read(local / usersOwn), "mine");
  EXPECT_EQ(lookingLikeTemporaries(other), std::set<std::string>{temporary});
  EXPECT_TRUE(fs::is_empty(temporaries)) << "left in " << temporaries;
}

TEST_F(HostGetTargets, ANameAsLongAsTheFileSystemTakesIsFetched) {
  const fs::path up = folder.path() / "up", into = folder.path() / "into";
  fs::create_directories(up);
  fs::create_directories(into);
  std::string accented;
  for (int i = 0; i < 125; ++i) accented += "\u00e9";  // two bytes each
  const std::string names[] = {std::string(226, 'n') + ".txt", std::string(251, 'n') + ".txt", accented + ".txt"};
  for (const auto& name : names) {
    SCOPED_TRACE(std::to_string(name.size()) + " bytes");
    std::ofstream(up / name) << "long " << name.size();
    const auto put = host({"put", (up / name).string(), name});
    ASSERT_EQ(put.exitCode, 0) << put.errors;
    const auto got = host({"get", name, into.string()});
    EXPECT_EQ(got.exitCode, 0) << got.errors;
    EXPECT_FALSE(has(got.errors, ".part")) << got.errors;
    EXPECT_EQ(TemporaryFolder::read(into / name), "long " + std::to_string(name.size()));
  }
  EXPECT_EQ(TemporaryFolder::namesIn(into).size(), std::size(names));
}

}  // namespace
