#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VabeKit/domain/DriveDomain.h"
#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// Names in what vabe-drive-host says: Drive paths the user typed or the Drive holds, local
// folders, the containers folder. A line break in one is shown escaped, and so is a
// character that draws nothing, so that one name stays one line and reads as itself.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every line the host writes to standard error begins as one of its own lines does.
void expectOwnLinesOnly(const std::string& errors) {
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("vabe-drive-host: ") || line.starts_with("  ")) << "a line of its own: " << line;
}

TEST(HostShownNames, EveryNameInAMessageStaysOneLine) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
  // Keys other programs wrote: the Drive holds them, though no new name may be so.
  drive.putObject("docs/a.txt", "a");
  drive.putObject("odd\nname", "a");
  drive.putObject("zw\u200Bdir/inside.txt", "inside");
  folder.write("lo\ncal/tree/inside.txt", "inside");
  ASSERT_EQ(runHost(domain, {"list"}).exitCode, 0);
  const std::string missingLocal = (folder.path() / "no\nlocal").string();
  const std::string tree = (folder.path() / "lo\ncal/tree").string();
  const fs::path noContainer = folder.path() / "con\ntainers";
  fs::create_directories(noContainer);
  const fs::path noDomain = folder.path() / "se\ntup";
  fs::create_directories(noDomain / std::string(VabeKit::DriveDomainFiles::appGroup));

  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> options;  // after the domain's own
    std::string said;                  // in standard error
  };
  const Case cases[] = {
      {{"list", "odd\nname"}, {}, "list: \"odd\\nname\" is a file, not a folder\n"},
      {{"mv", "docs/a.txt", "odd\nname/b.txt"}, {}, "mv: \"odd\\nname\" is a file, not a folder\n"},
      {{"mv", "docs/a.txt", "no\nwhere/"}, {}, "mv: no folder on the Drive at \"no\\nwhere/\" to move into\n"},
      {{"get", "zw\u200Bdir", (folder.path() / "out").string()},
       {},
       "get: \"zw\\u200Bdir\" is a folder; only files have contents\n"},
      {{"put", "-r", missingLocal, "x"}, {}, "put: no local folder at \"" + folder.path().string() + "/no\\nlocal\"\n"},
      {{"put", "-r", tree, "odd\nname"}, {}, "put: \"odd\\nname\" is a file, not a folder\n"},
      {{"list"},
       {"--containers", noContainer.string()},
       "list: there is no app-group container " + folder.path().string() + "/con\\ntainers/"},
      {{"list"}, {"--containers", noDomain.string()}, "\n  The file: " + folder.path().string() + "/se\\ntup/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.command));
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--timeout", "60"});
    const auto called = runHost(domain, c.command, options);
    EXPECT_EQ(called.exitCode, 1) << called.output << called.errors;
    EXPECT_TRUE(has(called.errors, c.said)) << called.errors;
    expectOwnLinesOnly(called.errors);
    EXPECT_FALSE(has(called.errors, "\u200B")) << called.errors;
  }
}

// A folder another program wrote, whose name holds a line break: what calls that work in it
// say of it. The calls run in turn, each on what the ones before left.
TEST(HostShownNames, CallsThatWorkInAFolderNamedWithALineBreakShowItEscaped) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
  drive.putObject("nl\nname/other.txt", "other");
  const std::string file = folder.write("up/x.txt", "x").string();
  folder.write("tree/u.txt", "u");
  const std::string tree = (folder.path() / "tree").string();

  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> said;  // in standard output
  };
  const Case cases[] = {
      {{"list"}, {"  nl\\nname/\n"}},
      {{"list", "nl\nname"}, {"nl\\nname/\n", "  other.txt\n"}},
      {{"put", file, "nl\nname/new/x.txt"},
       {"created folder nl\\nname/new/ (a row on this Mac until a file lies beneath it)\n",
        "created nl\\nname/new/x.txt (1 bytes)\n"}},
      {{"put", file, "nl\nname/new/x.txt"}, {"updated nl\\nname/new/x.txt (1 bytes)\n"}},
      {{"put", "-r", tree, "nl\nname/more/tree"},
       {"created folder nl\\nname/more/ (a row on this Mac until a file lies beneath it)\n",
        "put " + tree + " -> nl\\nname/more/tree/\n"}},
      {{"mv", "nl\nname/new/x.txt", "nl\nname/y.txt"}, {"moved nl\\nname/new/x.txt -> nl\\nname/y.txt\n"}},
      {{"mv", "nl\nname/y.txt", "nl\nname/z.txt"}, {"renamed nl\\nname/y.txt -> nl\\nname/z.txt\n"}},
      // The folder itself, whose name holds the line break, renamed to a name the Drive takes.
      {{"mv", "nl\nname", "renamed"}, {"renamed nl\\nname/ -> renamed/\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.command));
    const auto called = runHost(domain, c.command);
    ASSERT_EQ(called.exitCode, 0) << called.output << called.errors;
    for (const auto& line : c.said) EXPECT_TRUE(has(called.output, line)) << "wanted: " << line << "\n" << called.output;
    EXPECT_FALSE(has(called.output + called.errors, "nl\nname")) << called.output << called.errors;
  }
  EXPECT_EQ(filesOnDrive(drive),
            (std::set<std::string>{"renamed/more/tree/u.txt", "renamed/other.txt", "renamed/z.txt"}));
}

}  // namespace
