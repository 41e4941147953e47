/*
 * Feeds whole command lines to the app and checks exit status, standard output and standard error
 * together. Each test is a table: a row holds the words of one call and the text it must give, and
 * one loop sends the rows through run(). Help must end with status 0 and nothing on stderr, a
 * usage error with status 2 and nothing on stdout. The fixture first points HOME and the
 * configuration folder into a temporary folder, which lets the last check prove that refused lines
 * created no configuration.
 */
#include <gtest/gtest.h>

#include "support/AppCommandRun.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

// The dispatcher of vabe-app over the real command list: help, options, and the lines it
// does not understand, with the exit statuses a script can rely on.

namespace {

using Called = testsupport::AppCommandRun;

// The arguments leave out the program's name, so an empty list is a call with no command at all,
// the first row of the error table.
Called run(const std::vector<std::string>& arguments) { return testsupport::runAppCommandLine(arguments); }

// Without a line break find gives npos and substr then takes the whole text, so empty output gives
// an empty first line instead of an exception.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Counts line breaks, so a last line without one is not counted: "a\nb" gives 1. The cast turns
// the signed result of std::count into the unsigned type the caller compares with 2u.
std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// GoogleTest builds a new fixture for each test, but the rows of one table share it: what one row
// writes, the rows after it would see.
class AppDispatch : public testing::Test {
 protected:
  // No command below may reach a real configuration folder.
  void SetUp() override {
    environment.set("HOME", home.path().string());
    // Only names the folder and does not create it. The check that it is still absent after the
    // usage errors depends on that.
    environment.set("QM_CONFIG_DIR", (home / "cfg").string());
  }
  testsupport::TemporaryFolder home;
  // Declared after home and therefore destroyed before it, so this object is gone before the
  // folder its values point into.
  testsupport::ScopedEnvironment environment;
};

// Covers the ways to ask for help: -h, --help, the help command, and a help option after a command
// or after an option with a value. Each must reach the usage of the innermost command named.
TEST_F(AppDispatch, HelpGoesToStandardOutput) {
  const struct {
    std::vector<std::string> line;
    const char* first;      // the usage's first line
    const char* alsoShown;  // a line that only this usage holds
  } cases[] = {
      {{"-h"}, "usage: vabe-app [options] COMMAND [ARGUMENTS]", "  daemon watch "},
      {{"--help"}, "usage: vabe-app [options] COMMAND [ARGUMENTS]", "  config add-root PATH... "},
      {{"help"}, "usage: vabe-app [options] COMMAND [ARGUMENTS]", "  help [COMMAND] "},
      {{"--config-dir", "/x", "--help"}, "usage: vabe-app [options] COMMAND [ARGUMENTS]", "  sign in "},
      {{"help", "drive"}, "usage: vabe-app [options] drive COMMAND [ARGUMENTS]", "  drive reset "},
      {{"drive", "--help"}, "usage: vabe-app [options] drive COMMAND [ARGUMENTS]", "  drive refresh "},
      {{"drive", "-h"}, "usage: vabe-app [options] drive COMMAND [ARGUMENTS]", "  drive status "},
      {{"help", "config"}, "usage: vabe-app [options] config COMMAND [ARGUMENTS]", "  keepAwake.mode "},
      {{"help", "drive", "on"}, "usage: vabe-app [options] drive on", "turn Drive in Finder on"},
      {{"drive", "on", "--help"}, "usage: vabe-app [options] drive on", "turn Drive in Finder on"},
      {{"config", "set", "-h"}, "usage: vabe-app [options] config set KEY VALUE", "  mcp.SLUG.enabled "},
      {{"help", "approve"}, "usage: vabe-app [options] approve APPROVAL_ID", "approve an agent's action"},
      {{"session", "--help"}, "usage: vabe-app [options] session", "show who is signed in"},
  };
  for (const auto& c : cases) {
    const Called called = run(c.line);
    // The rows share the same checks, so a failure needs the row's words to tell which one broke.
    const std::string shown = testing::PrintToString(c.line);
    EXPECT_EQ(called.status, 0) << shown << called.err;
    EXPECT_EQ(called.err, "") << shown;
    EXPECT_EQ(firstLine(called.out), c.first) << shown;
    // The needles from command lists keep their two leading spaces and the trailing one. They
    // match a list entry with its whole word, not the same words inside a sentence.
    EXPECT_NE(called.out.find(c.alsoShown), std::string::npos) << shown << "\n" << called.out;
    // Every usage says how the options and their variables rank.
    EXPECT_NE(called.out.find("an option wins over its environment variable"), std::string::npos) << shown;
  }
  // One command's usage holds that command alone.
  EXPECT_EQ(run({"help", "drive", "on"}).out.find("drive off"), std::string::npos);
}

// The rows fail at different depths: no command, a wrong option, a wrong command, a wrong
// subcommand, wrong arguments. The hint follows that depth: "drive onn" points to "help drive",
// while "frobnicate" has no command to point to and gets the general "help".
TEST_F(AppDispatch, AUsageErrorNamesTheWrongWordInTwoLines) {
  const struct {
    std::vector<std::string> line;
    // Held without its line break; the loop adds one after the reason and one after the hint.
    std::string reason;  // the first line on stderr
    std::string where;   // the second
  } cases[] = {
      {{}, "vabe-app: no command given", "run \"vabe-app help\" for the usage"},
      {{"--bogus"}, "vabe-app: unknown option \"--bogus\"", "run \"vabe-app help\" for the usage"},
      {{"-x", "session"}, "vabe-app: unknown option \"-x\"", "run \"vabe-app help\" for the usage"},
      {{"--config-dir"}, "vabe-app: --config-dir needs a value: a folder", "run \"vabe-app help\" for the usage"},
      {{"frobnicate"}, "vabe-app: unknown command \"frobnicate\"", "run \"vabe-app help\" for the usage"},
      {{"drive"}, "vabe-app: drive needs a command: on, off, reset, refresh or status",
       "run \"vabe-app help drive\" for its usage"},
      {{"drive", "onn"}, "vabe-app: unknown drive command \"onn\"", "run \"vabe-app help drive\" for its usage"},
      {{"config", "frob"}, "vabe-app: unknown config command \"frob\"", "run \"vabe-app help config\" for its usage"},
      {{"sign", "up"}, "vabe-app: unknown sign command \"up\"", "run \"vabe-app help sign\" for its usage"},
      {{"daemon", "stop"}, "vabe-app: unknown daemon command \"stop\"", "run \"vabe-app help daemon\" for its usage"},
      {{"help", "frob"}, "vabe-app: help: unknown command \"frob\"", "run \"vabe-app help\" for the usage"},
      {{"help", "drive", "onn"}, "vabe-app: help: unknown drive command \"onn\"",
       "run \"vabe-app help drive\" for its usage"},
      {{"drive", "on", "now"}, "vabe-app: drive on: takes no arguments, not \"now\"",
       "run \"vabe-app help drive\" for its usage"},
      {{"session", "-v"}, "vabe-app: session: takes no arguments, not \"-v\"", "run \"vabe-app help session\" for its usage"},
      {{"daemon", "status", "now"}, "vabe-app: daemon status: takes no arguments, not \"now\"",
       "run \"vabe-app help daemon\" for its usage"},
      {{"drive", "status", "--config-dir", "/x"},
       "vabe-app: --config-dir goes before the command: vabe-app --config-dir DIR drive status",
       "run \"vabe-app help\" for the usage"},
      {{"config", "set", "paused", "maybe"}, "vabe-app: config set: paused is true or false, not \"maybe\"",
       "run \"vabe-app help config\" for its usage"},
      {{"config", "set", "colour", "red"}, "vabe-app: config set: unknown setting \"colour\"",
       "run \"vabe-app help config\" for its usage"},
      {{"config", "set", "paused", "true", "false"},
       "vabe-app: config set: paused takes true or false, not also \"false\"",
       "run \"vabe-app help config\" for its usage"},
      {{"config", "get", "a", "b"}, "vabe-app: config get: takes at most one KEY, not also \"b\"",
       "run \"vabe-app help config\" for its usage"},
      {{"config", "remove-root", "a", "b"}, "vabe-app: config remove-root: takes one ROOT, not also \"b\"",
       "run \"vabe-app help config\" for its usage"},
      {{"approve"}, "vabe-app: approve: name the approval: its id, as daemon watch shows it",
       "run \"vabe-app help approve\" for its usage"},
      // The wrong word is shown, never obeyed: no raw control byte reaches the terminal.
      {{"drive", "o\x1b[2Jn"}, "vabe-app: unknown drive command \"o\\x1b[2Jn\"",
       "run \"vabe-app help drive\" for its usage"},
  };
  for (const auto& c : cases) {
    const Called called = run(c.line);
    const std::string shown = testing::PrintToString(c.line);
    EXPECT_EQ(called.status, 2) << shown;
    EXPECT_EQ(called.out, "") << shown;
    // Compares all of stderr, so an extra line, a missing final line break or a changed order
    // fails as well.
    EXPECT_EQ(called.err, c.reason + "\n" + c.where + "\n") << shown;
  }
  // Checks the two-line promise apart from the wording: one line break ends the reason and one
  // ends the hint.
  EXPECT_EQ(lines(run({"config", "set", "paused", "maybe"}).err), 2u);
  // Must come after the table, whose rows include several "config set" lines: a refused setting
  // may not leave even an empty folder behind.
  EXPECT_FALSE(std::filesystem::exists(home / "cfg"));
}

}  // namespace
