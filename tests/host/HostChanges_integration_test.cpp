/*
 * Runs the built host twice per case, first list to store what the Drive holds and then changes,
 * and alters the Drive or the host's database in between. The second call's output is compared by
 * its count line and by the number of its "deleted" lines, so an item too many fails just as a
 * missing one does.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "VabeKit/model/DriveSyncState.h"
#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// What `changes` tells a user: only items this Mac had, each by its path. An
// item made and deleted on the Drive between two calls was never here; one
// whose row an earlier call already deleted is named by the path its
// identifier holds.

using namespace testsupport;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts matches that do not overlap, going on behind each one. The part must not be empty, or the
// search would never advance.
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(HostChanges, ChangesSpeakOnlyOfItemsThisMacHad) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  struct Case {
    const char* name;
    std::function<void(FakeDriveEndpoint&, const HostDomain&)> meanwhile;
    std::string counts;              // the batch's line
    std::vector<std::string> lines;  // each once in the output
  };
  const Case cases[] = {
      {"a file and its folder made and deleted on the Drive",
       [](FakeDriveEndpoint& drive, const HostDomain&) {
         // Storing the file also brings its folder into being, so neither "ghost" nor the file in
         // it may be named.
         drive.putObject("ghost/g.txt", "g");
         drive.removeObject("ghost/g.txt");
       },
       "  changes: 0 updated, 0 deleted\n", {}},
      {"a file beside a stored one made and deleted",
       [](FakeDriveEndpoint& drive, const HostDomain&) {
         drive.putObject("docs/ghost.txt", "g");
         drive.removeObject("docs/ghost.txt");
       },
       "  changes: 0 updated, 0 deleted\n", {}},
      {"a stored file deleted, made again and deleted",
       [](FakeDriveEndpoint& drive, const HostDomain&) {
         // Three events on one path must end as one deletion. The folder is reported too, since
         // a.txt was the only file in it: 2 deleted.
         drive.removeObject("docs/a.txt");
         drive.putObject("docs/a.txt", "again");
         drive.removeObject("docs/a.txt");
       },
       "  changes: 0 updated, 2 deleted\n", {"    deleted  docs/\n", "    deleted  docs/a.txt\n"}},
      {"rows an earlier call deleted and did not report",
       [](FakeDriveEndpoint&, const HostDomain& domain) {
         // Edits the host's own database directly, which works because the list process has
         // already ended. The Drive still holds gone/x.txt, so these deletions can come from the
         // database alone.
         auto store = VabeKit::DriveSyncState::make(stateDatabaseOf(domain));
         store->markPending(store->removeFile("gone/x.txt", false));
       },
       "  changes: 0 updated, 2 deleted\n",
       {"    deleted  gone/ (where it was first stored; it may have moved since)\n",
        "    deleted  gone/x.txt (where it was first stored; it may have moved since)\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriveEndpoint drive;
    TemporaryFolder folder;
    HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
    drive.putObject("docs/a.txt", "a");
    drive.putObject("gone/x.txt", "x");
    // This is what makes docs/a.txt and gone/x.txt items this Mac had; without it there would be
    // nothing stored to report as deleted.
    ASSERT_EQ(runHost(domain, {"list"}).exitCode, 0);
    c.meanwhile(drive, domain);

    const auto changes = runHost(domain, {"changes"});
    ASSERT_EQ(changes.exitCode, 0) << changes.errors;
    EXPECT_TRUE(has(changes.output, c.counts)) << changes.output;
    for (const auto& line : c.lines) EXPECT_EQ(countOf(changes.output, line), 1u) << line << changes.output;
    // Together with the check of each line, this rules out any further deletion beyond the
    // expected ones.
    EXPECT_EQ(countOf(changes.output, "    deleted  "), c.lines.size()) << changes.output;
    EXPECT_FALSE(has(changes.output, "identifier")) << changes.output;
    EXPECT_FALSE(has(changes.output, "ghost")) << changes.output;
  }
}

}  // namespace
