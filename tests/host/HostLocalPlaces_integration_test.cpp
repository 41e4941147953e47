/*
 * Runs the host program as a child process and checks what it prints, how it exits and what it
 * leaves behind when a local path, an empty argument or the environment is the problem. The
 * fixture builds a throwaway folder and a fake Drive for a test, and its host() helper assembles
 * the command line and environment and returns the finished process's result. Most tests walk a
 * table of commands with expected message fragments, then check side effects: requests that
 * reached the fake Drive, and names left in the local folders. Request counts grow over a test, so
 * loops that need a per-case answer take a count before the call and compare after it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "VabeDrive/FileProviderExtension.h"
#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/ScopedUmask.h"
#include "support/SpecialFiles.h"
#include "support/TemporaryFolder.h"

// The places on this Mac that vabe-drive-host works with, as a user names them
// or the environment sets them: its temporary folder ($TMPDIR), the local words
// of a command line, and files that are no regular file. Each failure names the
// place that is at fault, and what it is. Each call is a process of its own
// against the fake Drive.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HostLocalPlaces : public ::testing::Test {
 protected:
  // Creates both folders, since the members below only compute their paths, and seeds the one
  // object that the fetch tests download.
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once and keeps the test body from running, so nothing below
    // starts a process with an empty program name.
    if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
    fs::create_directories(temporaries);
    fs::create_directories(out);
    drive.putObject("t/a.txt", "from the Drive");
  }

  // The host with `environment` on top of this process's; `wrapper` runs it, when given.
  ProgramResult host(const std::vector<std::string>& command, std::vector<std::string> environment = {},
                     const std::string& wrapper = "") const {
    // The vector is built back to front: the domain's arguments first, then the program inserted
    // before them, then the wrapper before that. The result reads wrapper, host, arguments, so the
    // wrapper is what gets started and receives the host's command line.
    auto argv = domain.arguments(command);
    argv.insert(argv.begin(), hostProgram());
    if (!wrapper.empty()) argv.insert(argv.begin(), wrapper);
    // The default applies only when the caller passes nothing. A caller with its own list replaces
    // it whole, and has to name TMPDIR itself or the host inherits this process's value.
    if (environment.empty()) environment = {"TMPDIR=" + temporaries.string()};
    return runProgram(argv, "", {.environment = environment});
  }

  std::size_t requestsOf(const std::string& method) const { return drive.countRequests({.method = method}); }

  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  // Members are initialised in declaration order, and this one reads `drive` and `folder`, so it
  // must stay below both. The two paths after it need `folder` in the same way.
  HostDomain domain{drive.endpoint(), drive.credentials(), folder.path()};
  fs::path temporaries = folder.path() / "tmp";
  fs::path out = folder.path() / "out";
};

TEST_F(HostLocalPlaces, ATemporaryFolderThatCannotBeUsedIsNamedWithTheSettingThatChoseIt) {
  const fs::path missing = folder.path() / "missing";
  const fs::path file = folder.path() / "a-file";
  std::ofstream(file) << "not a folder";
  const struct {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> words;  // none: the fetch goes through
  } cases[] = {
      // Set but empty counts as unset, as for other programs: the next setting (TMP) is taken.
      {"set but empty", {"TMPDIR=", "TMP=" + temporaries.string()}, {}},
      {"a folder that is not there",
       {"TMPDIR=" + missing.string()},
       {"this Mac's temporary folder cannot be used: it does not exist",
        "The temporary folder: \"" + missing.string() + "\" (set by TMPDIR)",
        "Set TMPDIR to a folder you may write in, or unset it to use /tmp"}},
      {"a file", {"TMPDIR=" + file.string()},
       {"this Mac's temporary folder cannot be used: it is not a folder",
        "The temporary folder: \"" + file.string() + "\" (set by TMPDIR)"}},
      // Blanks are a value too: quoted, the user sees what is set.
      {"a blank", {"TMPDIR= "},
       {"this Mac's temporary folder cannot be used: it does not exist", "The temporary folder: \" \" (set by TMPDIR)"}},
  };
  // The order of cases matters little, because the destination is cleared and the request count
  // taken afresh on every round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case succeeds and leaves a.txt in `out`. Without this removal the following cases
    // would fail the check that nothing was written there.
    fs::remove_all(out / "a.txt");
    const std::size_t fetchesBefore = requestsOf("GET");
    // The trailing slash names `out` as the folder to download into, so a successful fetch lands
    // at out/a.txt.
    const auto result = host({"get", "t/a.txt", out.string() + "/"}, c.environment);
    const std::string said = result.output + result.errors;
    if (c.words.empty()) {
      EXPECT_EQ(result.exitCode, 0) << said;
      // EXPECT_EQ records a failure and carries on, so this guard avoids reading a file that a
      // failed fetch did not write.
      if (result.exitCode == 0) {
        EXPECT_EQ(TemporaryFolder::read(out / "a.txt"), "from the Drive");
      }
      continue;
    }
    EXPECT_EQ(result.exitCode, 1) << said;
    for (const auto& word : c.words) EXPECT_TRUE(has(said, word)) << "missing \"" << word << "\" in\n" << said;
    // The destination is there: it is not what failed.
    EXPECT_FALSE(has(said, "that place on this Mac does not exist")) << said;
    // The message must blame the temporary folder. A "The file:" line with the destination's path
    // would point the user at a place that is fine.
    EXPECT_FALSE(has(said, "The file: " + out.string())) << said;
    EXPECT_EQ(requestsOf("GET"), fetchesBefore) << "asked the Drive before the temporary folder was found unusable";
    EXPECT_TRUE(TemporaryFolder::namesIn(out).empty());
  }
  // The unusable places must stay as they were: the file not overwritten, the missing folder not
  // created to make the call work.
  EXPECT_EQ(TemporaryFolder::read(file), "not a folder");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(fs::is_empty(temporaries)) << "left in " << temporaries;
}

TEST_F(HostLocalPlaces, AnUploadInPartsStagesThemInTheTemporaryFolderWhenTMPDIRIsSetButEmpty) {
  // More than one part: each is staged in a work folder of the temporary folder.
  const fs::path big = folder.path() / "big.bin";
  { std::ofstream(big).put('x'); }
  // Growing the one-byte file to one byte past the part size gives the smallest upload that needs
  // two parts: one full part and a second of a single byte. That is where the count of 2 part
  // requests below comes from.
  fs::resize_file(big, VabeDrive::FileProviderExtension::partSize + 1);
  const auto result = host({"put", big.string(), "t/big.bin"}, {"TMPDIR=", "TMP=" + temporaries.string()});
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
  const auto stored = drive.object("t/big.bin");
  // ASSERT rather than EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(stored) << result.output << result.errors;
  EXPECT_EQ(stored->content.size(), static_cast<std::size_t>(VabeDrive::FileProviderExtension::partSize + 1));
  EXPECT_EQ(drive.countRequests({"PUT", "/docs/t/big.bin", "partNumber"}), 2u);
  // The staged parts have to be gone once the upload has ended.
  EXPECT_TRUE(fs::is_empty(temporaries)) << "left in " << temporaries;
}

TEST_F(HostLocalPlaces, AnEmptyWordIsAUsageErrorThatNamesIt) {
  // The stream is a temporary, closed at the end of this statement, so the content is on disk
  // before a host process reads it.
  std::ofstream(folder.path() / "b.txt") << "to put";
  // `words` is the start of the error line after the program's name. It may stop short of the
  // line's end, as for "rm: PATH is empty", since only a prefix is compared.
  const struct {
    std::vector<std::string> command;
    std::string words;
  } cases[] = {
      {{"get", "t/a.txt", ""}, "get: LOCAL is empty (\"\"): name a file or folder on this Mac"},
      {{"get", "", out.string()}, "get: PATH is empty (\"\"): name an item on the Drive"},
      {{"put", "", "t/b.txt"}, "put: LOCAL is empty (\"\")"},
      {{"put", "-r", "", "t/"}, "put: LOCAL is empty (\"\")"},
      {{"mv", "", "t/c.txt"}, "mv: FROM is empty (\"\")"},
      {{"rm", ""}, "rm: PATH is empty (\"\")"},
      {{"reimport", ""}, "reimport: PATH is empty (\"\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0] + " with an empty word");
    const std::size_t requestsBefore = drive.requests().size();
    const auto result = host(c.command);
    // Exit code 2 sets a usage error apart from the failures in the other tests, which exit with
    // 1.
    EXPECT_EQ(result.exitCode, 2) << result.errors;
    // Two lines: the word, and the usage to read.
    EXPECT_TRUE(result.errors.starts_with("vabe-drive-host: " + c.words)) << result.errors;
    EXPECT_TRUE(result.errors.ends_with("\nrun \"vabe-drive-host help " + c.command[0] + "\" for its usage\n"))
        << result.errors;
    // The prefix and suffix checks alone would let extra lines in between pass; exactly two
    // newlines rule that out.
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 2) << result.errors;
    EXPECT_EQ(drive.requests().size(), requestsBefore) << "a usage error asked the Drive";
  }
  EXPECT_TRUE(TemporaryFolder::namesIn(out).empty());
  // Where "" names the top of the Drive, it stays a word of its own.
  const auto listed = host({"list", ""});
  EXPECT_EQ(listed.exitCode, 0) << listed.errors;
  // An empty destination puts the file at the top under its own name, hence the object "b.txt" and
  // not "t/b.txt".
  const auto put = host({"put", (folder.path() / "b.txt").string(), ""});
  EXPECT_EQ(put.exitCode, 0) << put.errors;
  EXPECT_TRUE(drive.object("b.txt").has_value());
}

TEST_F(HostLocalPlaces, PutSaysWhatAFileThatIsNoRegularFileIs) {
  const fs::path local = folder.path() / "local";
  fs::create_directories(local);
  makeNamedPipe(local / "pipe");
  makeSocketFile(local / "socket");
  // The helper returns the wording for what it made, and the expected message is built from it, so
  // the case holds whichever kind it was.
  const std::string deviceKind = makeDeviceOrSocket(local / "device");
  // A relative target is resolved from the link's own folder, so "pipe" means local/pipe. The
  // message is expected to show that full path.
  fs::create_symlink("pipe", local / "link");
  const std::string pipe = (local / "pipe").string();
  const struct {
    std::vector<std::string> command;
    std::string words;
  } cases[] = {
      {{"put", pipe, "up/"},
       "\"" + pipe + "\" is a named pipe (FIFO) on this Mac, not a regular file: put uploads only a regular file, or a "
       "folder with -r."},
      {{"put", (local / "socket").string(), "up/"}, "/local/socket\" is a socket on this Mac, not a regular file"},
      {{"put", (local / "device").string(), "up/"}, "/local/device\" is " + deviceKind + " on this Mac, not a regular file"},
      {{"put", (local / "link").string(), "up/"},
       "/local/link\" leads to \"" + pipe + "\", a named pipe (FIFO) on this Mac, not a regular file"},
      {{"put", "-r", pipe, "up/"},
       "\"" + pipe + "\" is a named pipe (FIFO) on this Mac, not a regular file: put -r uploads only a folder, or a "
       "regular file."},
  };
  for (const auto& c : cases) {
    // The local path is the second to last word with or without -r: index 1 in "put pipe up/",
    // index 2 in "put -r pipe up/".
    SCOPED_TRACE(c.command[c.command.size() - 2]);
    // Opening a named pipe for reading normally blocks until a writer appears, so the host has to
    // look at the kind of file before it opens one.
    const auto result = host(c.command);
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_TRUE(has(result.errors, c.words)) << "missing \"" << c.words << "\" in\n" << result.errors;
    EXPECT_FALSE(has(result.errors, "no local file")) << result.errors;
  }
  EXPECT_EQ(requestsOf("PUT"), 0u);
  // symlink_status looks at the entry itself without following or opening it, and shows that the
  // refused upload did not replace the special file.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(local / "pipe")));
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(local / "socket")));
  EXPECT_EQ(TemporaryFolder::namesIn(local), (std::set<std::string>{"pipe", "socket", "device", "link"}));
}

TEST_F(HostLocalPlaces, PutSaysALinkThatLeadsToNothingDangles) {
  const fs::path local = folder.path() / "local";
  fs::create_directories(local);
  fs::create_symlink("gone.txt", local / "dead");
  // A chain of two: via leads to dead, dead to gone.txt. The expected message names gone.txt, the
  // end of the chain, and not the link in the middle.
  fs::create_symlink("dead", local / "via");
  // Creating a symbolic link does not need its target to exist, so loop-a can be made before
  // loop-b closes the circle.
  fs::create_symlink("loop-b", local / "loop-a");
  fs::create_symlink("loop-a", local / "loop-b");
  const std::string dangles = "\" is a symbolic link that leads to nothing: ";
  // The last two cases have no link at all and expect the plain "no local file" or "no local
  // folder" wording, which keeps a missing path distinct from a dangling link.
  const struct {
    std::vector<std::string> command;
    std::string words;
  } cases[] = {
      {{"put", (local / "dead").string(), "up/"},
       "\"" + (local / "dead").string() + dangles + "there is nothing at \"" + (local / "gone.txt").string() + "\""},
      {{"put", "-r", (local / "dead").string(), "up/"}, "\"" + (local / "dead").string() + dangles + "there is nothing at"},
      {{"put", (local / "via").string(), "up/"},
       "\"" + (local / "via").string() + dangles + "there is nothing at \"" + (local / "gone.txt").string() + "\""},
      {{"put", (local / "loop-a").string(), "up/"}, "\"" + (local / "loop-a").string() + dangles + "its links go round in a loop"},
      {{"put", (local / "none.txt").string(), "up/"}, "no local file at \"" + (local / "none.txt").string() + "\""},
      {{"put", "-r", (local / "none").string(), "up/"}, "no local folder at \"" + (local / "none").string() + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[c.command.size() - 2]);
    const auto result = host(c.command);
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_TRUE(has(result.errors, c.words)) << "missing \"" << c.words << "\" in\n" << result.errors;
  }
  EXPECT_EQ(requestsOf("PUT"), 0u);
  EXPECT_EQ(TemporaryFolder::namesIn(local), (std::set<std::string>{"dead", "via", "loop-a", "loop-b"}));
}

TEST_F(HostLocalPlaces, AFetchReadsTheUmaskWithoutChangingIt) {
  // Under without-umask, a call of umask(2) ends the host: the mask is only
  // ever read, so that no file another thread makes meanwhile goes without it.
  const std::string wrapper = std::string(HostProcesses::buildDirectory()) + "/without-umask";
  ASSERT_EQ(::access(wrapper.c_str(), X_OK), 0) << wrapper;
  // The mask is inherited by child processes, so it must be set before host() starts one.
  ScopedUmask mask(027);
  const auto result = host({"get", "t/a.txt", (out / "new.txt").string()}, {}, wrapper);
  // Checked before the assertions below, which would otherwise turn this skip into a failure.
  if (result.exitCode == 126) GTEST_SKIP() << result.errors;
  // Comes before the exit code assertion, so that a host ended by SIGSYS is reported with its
  // cause first.
  EXPECT_NE(result.signal, SIGSYS) << "the host called umask(2)";
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(TemporaryFolder::read(out / "new.txt"), "from the Drive");
  // A new file's mode, under the umask it was run with.
  EXPECT_EQ(modeOf(out / "new.txt"), 0640u);
}

}  // namespace
