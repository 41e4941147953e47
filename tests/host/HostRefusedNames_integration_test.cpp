#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// A write whose new name the Drive refuses changes nothing on this Mac: the
// whole path is checked before the first missing folder is made, so no folder
// row is left behind, and nothing goes to the Drive.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HostRefusedNames, ARefusedNameMakesNothingOnTheWay) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  const std::string longName(256, 'n');
  struct Case {
    const char* name;
    std::vector<std::string> command;  // "FILE" and "TREE" stand for the local file and folder
    std::string said;                  // in standard error
  };
  const Case cases[] = {
      {"a newline in the file's name, its folder missing",
       {"put", "FILE", "nl2/a\nb.txt"},
       "the Drive takes no item named \"a\\nb.txt\" (control or invisible characters), so nothing was made"},
      {"a control character in a folder still to make",
       {"put", "FILE", "fine/sub\x01" "dir/deeper/a.txt"},
       "the Drive takes no item named \"sub\\x01dir\" (control or invisible characters)"},
      {"a name too long below missing folders",
       {"put", "FILE", "fresh/er/" + longName},
       "(longer than 255 bytes), so nothing was made"},
      {"a name that ends with a space, in a folder that is there",
       {"put", "FILE", "docs/trailing "},
       "(Drive names cannot start or end with a space)"},
      {"put -r: a refused name for the copy, its folder missing",
       {"put", "-r", "TREE", "ok/bad\nname"},
       "the Drive takes no item named \"bad\\nname\""},
      {"put -r: a refused folder on the way",
       {"put", "-r", "TREE", "ok/\x1b[2K/copy"},
       "the Drive takes no item named \"\\x1b[2K\""},
      {"mv: a refused new name",
       {"mv", "docs/a.txt", "docs/b\nc.txt"},
       "the Drive takes no item named \"b\\nc.txt\""},
      // Invisible characters are why the name is refused: the message shows them.
      {"a zero-width space in the file's name",
       {"put", "FILE", "docs/zero\u200Bwidth.txt"},
       "the Drive takes no item named \"zero\\u200Bwidth.txt\" (control or invisible characters)"},
      {"mv: a byte order mark in the new name",
       {"mv", "docs/a.txt", "docs/\uFEFF" "b.txt"},
       "the Drive takes no item named \"\\uFEFFb.txt\" (control or invisible characters)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriveEndpoint drive;
    TemporaryFolder folder;
    HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
    drive.putObject("docs/a.txt", "a");
    const auto file = folder.write("local/notes.txt", "mine");
    folder.write("local/tree/inside.txt", "inside");
    ASSERT_EQ(runHost(domain, {"list"}).exitCode, 0);
    const auto rowsBefore = rowsStored(domain);
    const auto keysBefore = drive.keys();

    std::vector<std::string> command;
    for (const auto& word : c.command)
      command.push_back(word == "FILE" ? file.string() : word == "TREE" ? (folder.path() / "local/tree").string() : word);
    const auto refused = runHost(domain, command);
    EXPECT_EQ(refused.exitCode, 1) << refused.output << refused.errors;
    EXPECT_TRUE(has(refused.errors, c.said)) << refused.errors;
    EXPECT_FALSE(has(refused.output, "created folder")) << refused.output;
    EXPECT_EQ(rowsStored(domain), rowsBefore) << "now: " << shown(rowsStored(domain));
    EXPECT_EQ(drive.keys(), keysBefore);
  }
}

}  // namespace
