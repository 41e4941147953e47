/*
 * Runs the host program as a child process against a fake Drive, giving it names the Drive does
 * not take, and checks both the message and that nothing changed. Every case builds its own drive,
 * local folder and domain, then runs a listing that has to succeed before the stored rows and the
 * Drive's keys are recorded. The refused command runs next, and the same rows and keys are read
 * again and compared. One test covers names that are valid text but not allowed, the other covers
 * names whose bytes are not UTF-8. Placeholder words in the case tables become real local paths
 * just before each run, since the temporary folder differs per case.
 */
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

// A plain, case-sensitive substring search, so a table entry may hold just the telling fragment of
// a longer message.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HostRefusedNames, ARefusedNameMakesNothingOnTheWay) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  // Each 'n' is one byte, so 256 of them is one more than the 255 the expected message names: the
  // shortest name that breaks the limit.
  const std::string longName(256, 'n');
  struct Case {
    const char* name;
    // A word is replaced only when it equals a placeholder exactly; Drive paths pass through as
    // written.
    std::vector<std::string> command;  // "FILE" and "TREE" stand for the local file and folder
    std::string said;                  // in standard error
  };
  // Expected texts double the backslash because the message spells the escape out: a real newline
  // in the command is looked for as the two characters \n. The literal after \x01 is split in two
  // because a hex escape takes every hex digit that follows, and the "d" of "dir" would otherwise
  // become part of it.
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
      {"a backslash, refused as a slash",
       {"put", "FILE", "docs/back\\slash.txt"},
       "the Drive takes no item named \"back\\slash.txt\" (slashes are not allowed in Drive names)"},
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
    // This has to come before the rows are recorded: rows that the listing itself stores then
    // count as there before, and are not blamed on the refused command.
    ASSERT_EQ(runHost(domain, {"list"}).exitCode, 0);
    // Comparing keys alone would miss a folder made on the way, because an empty new folder is a
    // row on this Mac and no key on the Drive.
    const auto rowsBefore = rowsStored(domain);
    const auto keysBefore = drive.keys();

    std::vector<std::string> command;
    for (const auto& word : c.command)
      command.push_back(word == "FILE" ? file.string() : word == "TREE" ? (folder.path() / "local/tree").string() : word);
    const auto refused = runHost(domain, command);
    EXPECT_EQ(refused.exitCode, 1) << refused.output << refused.errors;
    EXPECT_TRUE(has(refused.errors, c.said)) << refused.errors;
    // Catches a folder that was announced before the name was refused, even if its row had been
    // taken back by the end.
    EXPECT_FALSE(has(refused.output, "created folder")) << refused.output;
    EXPECT_EQ(rowsStored(domain), rowsBefore) << "now: " << shown(rowsStored(domain));
    EXPECT_EQ(drive.keys(), keysBefore);
  }
}

// A name that is not UTF-8 names no item: read as U+FFFD, "caf\xE9.txt" and
// "caf\xE8.txt" would both reach the item "caf\uFFFD.txt". Drive paths of the command
// line are refused as it is read, a name taken from a local file with the name rule;
// either way before any request, by its bytes, escaped.
TEST(HostRefusedNames, BytesThatAreNotUtf8NameNothingOnTheDrive) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  // The three bytes EF BF BD are the UTF-8 form of U+FFFD, so this name is valid. A reader that
  // replaced the bad byte in "caf\xE9.txt" would arrive at exactly this item, which makes it the
  // one at risk in every case.
  const std::string replaced = "n8/caf\xEF\xBF\xBD.txt";  // an item whose name holds U+FFFD itself
  struct Case {
    const char* name;
    std::vector<std::string> command;  // "FILE", "BADFILE", "BADTREE", "OUT" stand for local places
    // 2 where a path on the command line is refused, 1 where the bad name comes from a local file
    // or folder.
    int status;
    std::string said;  // in standard error
  };
  const std::string notUtf8 = " holds bytes that are not UTF-8 (shown as \\xNN), which no path on the Drive has";
  const std::string refused = "(bytes that are not UTF-8), so nothing was made or changed";
  // The escape shows the byte in lower-case hex: \xE8 in the command is expected as \xe8 in the
  // message. The last four cases give a valid Drive path and take the bad name from the local
  // side, so the message names only that last part, "caf\xe9.txt", and not a whole path.
  const Case cases[] = {
      {"put", {"put", "FILE", "n8/caf\xE8.txt"}, 2, "put: PATH \"n8/caf\\xe8.txt\"" + notUtf8},
      {"put into a new folder", {"put", "FILE", "n\xE9w/a.txt"}, 2, "put: PATH \"n\\xe9w/a.txt\"" + notUtf8},
      {"put -r", {"put", "-r", "TREE", "n8/caf\xE9"}, 2, "put: PATH \"n8/caf\\xe9\"" + notUtf8},
      {"get", {"get", "n8/caf\xFF.txt", "OUT"}, 2, "get: PATH \"n8/caf\\xff.txt\"" + notUtf8},
      {"rm", {"rm", "n8/caf\x80.txt"}, 2, "rm: PATH \"n8/caf\\x80.txt\"" + notUtf8},
      {"rm -r", {"rm", "-r", "n8\xFF"}, 2, "rm: PATH \"n8\\xff\"" + notUtf8},
      {"list", {"list", "n8/\xC3"}, 2, "list: FOLDER \"n8/\\xc3\"" + notUtf8},
      {"mv from", {"mv", "n8/caf\xE9.txt", "n8/other.txt"}, 2, "mv: FROM \"n8/caf\\xe9.txt\"" + notUtf8},
      {"mv to", {"mv", replaced, "n8/caf\xE9.txt"}, 2, "mv: TO \"n8/caf\\xe9.txt\"" + notUtf8},
      {"reimport", {"reimport", "n8/caf\xE9.txt"}, 2, "reimport: PATH \"n8/caf\\xe9.txt\"" + notUtf8},
      {"put a local file into a folder by its name", {"put", "BADFILE", "n8/"}, 1,
       "the Drive takes no item named \"caf\\xe9.txt\" " + refused},
      {"put a local file into a folder there, by its name", {"put", "BADFILE", "n8"}, 1,
       "the Drive takes no item named \"caf\\xe9.txt\" " + refused},
      {"put a local file into a missing folder, by its name", {"put", "BADFILE", "new/"}, 1,
       "the Drive takes no item named \"caf\\xe9.txt\" " + refused},
      {"put -r of a local folder into a folder there, by its name", {"put", "-r", "BADTREE", "n8"}, 1,
       "the Drive takes no item named \"caf\\xe9\" " + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriveEndpoint drive;
    TemporaryFolder folder;
    HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
    drive.putObject(replaced, "stored");
    const auto file = folder.write("local/notes.txt", "mine");
    const auto badFile = folder.write("local/caf\xE9.txt", "mine too");
    folder.write("local/tree/inside.txt", "inside");
    folder.write("local/caf\xE9/inside.txt", "inside");
    // Only named here, never created, so that its absence after the run shows that a refused get
    // wrote no local file.
    const fs::path out = folder.path() / "out";
    ASSERT_EQ(runHost(domain, {"list", "n8"}).exitCode, 0);
    const auto rowsBefore = rowsStored(domain);
    const auto keysBefore = drive.keys();
    // Taken after the listing, whose own requests must not count against the refused command.
    const std::size_t requestsBefore = drive.requests().size();

    std::vector<std::string> command;
    for (const auto& word : c.command)
      command.push_back(word == "FILE"      ? file.string()
                        : word == "BADFILE" ? badFile.string()
                        : word == "BADTREE" ? (folder.path() / "local/caf\xE9").string()
                        : word == "TREE"    ? (folder.path() / "local/tree").string()
                        : word == "OUT"     ? out.string()
                                            : word);
    const auto refusedRun = runHost(domain, command);
    EXPECT_EQ(refusedRun.exitCode, c.status) << refusedRun.output << refusedRun.errors;
    EXPECT_TRUE(has(refusedRun.errors, c.said)) << refusedRun.errors;
    // A message holding U+FFFD would mean the name had been converted before it was shown, and the
    // user could not tell which byte was wrong.
    EXPECT_FALSE(has(refusedRun.output + refusedRun.errors, "\xEF\xBF\xBD")) << refusedRun.output << refusedRun.errors;
    EXPECT_EQ(drive.keys(), keysBefore);
    // Unchanged keys do not prove unchanged contents: a put that reached this item would keep its
    // key and replace "stored".
    const auto stored = drive.object(replaced);
    EXPECT_TRUE(stored && stored->content == "stored") << "the item whose name holds U+FFFD was changed";
    EXPECT_EQ(rowsStored(domain), rowsBefore) << "now: " << shown(rowsStored(domain));
    EXPECT_FALSE(fs::exists(out));
    // The command line is refused as it is read; a local name once the Drive's folder is known.
    if (c.status == 2) {
      EXPECT_EQ(drive.requests().size(), requestsBefore) << "a usage error asked the Drive";
    }
    // These hold for both statuses: a call that ends with 1 may read from the Drive first, but may
    // not send a write.
    EXPECT_EQ(drive.countRequests({.method = "PUT"}), 0u);
    EXPECT_EQ(drive.countRequests({.method = "DELETE"}), 0u);
    EXPECT_EQ(drive.countRequests({.method = "POST"}), 0u);
  }
}

}  // namespace
