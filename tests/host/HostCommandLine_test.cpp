/*
 * Starts the built host as a child process and compares its exit status, standard output and
 * standard error with what a user should see. Most of the cases sit in one table of command lines
 * that ask for help or contain a mistake; these need no Drive and no domain. The last test
 * registers domains in folders of its own and lets the domains command show which containers
 * folder the program chose.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "VabeKit/domain/DriveDomain.h"
#include "platform/fileprovider/AppGroupContainer.h"
#include "platform/fileprovider/FileProviderDomainRegistry.h"
#include "support/ChildProcess.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// vabe-drive-host's command line as a user meets it, in a process of its own:
// help on standard output with status 0; a line that cannot be read named by its
// wrong word, with the help command to read, on standard error with status 2.

using namespace testsupport;

namespace {

// Puts the program's path in front of the arguments and gives it empty standard input. Environment
// entries have the form NAME=value.
ProgramResult runHost(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
  std::vector<std::string> argv{hostProgram()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, "", {.environment = environment});
}

// Without a newline find returns npos, and substr then yields the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class HostCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test tries to start a program whose
    // path is unknown.
    if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  }
};

TEST_F(HostCommandLine, HelpGoesToStandardOutputAndAMistakeNamesItsWord) {
  // Errors are compared in full because they are short and name the wrong word. Of the output just
  // the first line is compared, which is enough to tell the general usage from that of one
  // command.
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // the first line of standard output
    std::string err;  // all of standard error
  };
  const std::string whole = "usage: vabe-drive-host [options] [--domain ORG/BUCKET] COMMAND [ARGUMENTS]";
  const std::string readHelp = "run \"vabe-drive-host help\" for the usage\n";
  // Expects the name as it is displayed, controls already escaped: the row with a real newline in
  // "do\ncs" passes a backslash and an "n" here.
  const auto bucketNeeded = [](const std::string& shown) {
    return "vabe-drive-host: --domain needs ORG/BUCKET with a bucket name (3 to 63 lower-case letters, digits, \".\" "
           "and \"-\", beginning and ending with a letter or digit), not \"" + shown + "\"\n";
  };
  // Used once the command is known, so the hint can point to that command's help; mistakes in the
  // general options and unknown commands get the general hint.
  const auto readHelpOf = [](const std::string& command) {
    return "run \"vabe-drive-host help " + command + "\" for its usage\n";
  };
  const Case cases[] = {
      {{"-h"}, 0, whole, ""},
      {{"--help"}, 0, whole, ""},
      {{"help"}, 0, whole, ""},
      {{"--timeout", "abc", "--help"}, 0, whole, ""},
      {{"help", "put"}, 0, "usage: vabe-drive-host [options] put LOCAL PATH", ""},
      {{"list", "--help"}, 0, "usage: vabe-drive-host [options] list [FOLDER]", ""},
      {{"rm", "-h", "x"}, 0, "usage: vabe-drive-host [options] rm [-r] PATH", ""},
      {{"help", "help"}, 0, "usage: vabe-drive-host [options] help [COMMAND]", ""},
      {{}, 2, "", "vabe-drive-host: no command given\n" + readHelp},
      {{"frobnicate"}, 2, "", "vabe-drive-host: unknown command \"frobnicate\"\n" + readHelp},
      {{"frobnicate", "--help"}, 2, "", "vabe-drive-host: unknown command \"frobnicate\"\n" + readHelp},
      {{"lis\nt\x1b[2K"}, 2, "", "vabe-drive-host: unknown command \"lis\\nt\\x1b[2K\"\n" + readHelp},
      {{"help", "frobnicate"}, 2, "", "vabe-drive-host: help: unknown command \"frobnicate\"\n" + readHelp},
      {{"rm", "-f", "x"}, 2, "", "vabe-drive-host: rm: unknown option \"-f\"\n" + readHelpOf("rm")},
      {{"list", "-r"}, 2, "", "vabe-drive-host: list: unknown option \"-r\"\n" + readHelpOf("list")},
      {{"-r", "rm", "x"}, 2, "", "vabe-drive-host: unknown option \"-r\"\n" + readHelp},
      {{"--timeout", "abc", "list"}, 2, "",
       "vabe-drive-host: --timeout needs a positive number of seconds, not \"abc\"\n" + readHelp},
      {{"list", "--page-size=0"}, 2, "", "vabe-drive-host: --page-size needs a positive number, not \"0\"\n" + readHelp},
      {{"list", "--timeout"}, 2, "", "vabe-drive-host: --timeout needs a value\n" + readHelp},
      {{"mv", "a"}, 2, "", "vabe-drive-host: mv: TO is missing\n" + readHelpOf("mv")},
      {{"get"}, 2, "", "vabe-drive-host: get: PATH is missing\n" + readHelpOf("get")},
      {{"rm", "a", "b"}, 2, "", "vabe-drive-host: rm: one word too many: \"b\"\n" + readHelpOf("rm")},
      {{"changes", "x"}, 2, "",
       "vabe-drive-host: changes: one word too many: \"x\" (it takes none)\n" + readHelpOf("changes")},
      {{"put", "-r", "a"}, 2, "", "vabe-drive-host: put: PATH is missing\n" + readHelpOf("put")},
      {{"--domain", "org_1", "list"}, 2, "",
       "vabe-drive-host: --domain needs ORG/BUCKET, an organization id and a bucket, not \"org_1\"\n" + readHelp},
      {{"list", "--domain=org_1/"}, 2, "",
       "vabe-drive-host: --domain needs ORG/BUCKET, an organization id and a bucket, not \"org_1/\"\n" + readHelp},
      {{"domains", "--domain", "/docs"}, 2, "",
       "vabe-drive-host: --domain needs ORG/BUCKET, an organization id and a bucket, not \"/docs\"\n" + readHelp},
      // Only a bucket name a request can carry: "docs/extra" would reach the bucket "docs/extra", which no Drive has.
      {{"--domain", "org_1/docs/extra", "list"}, 2, "", bucketNeeded("org_1/docs/extra") + readHelp},
      {{"list", "--domain=org_1/Docs"}, 2, "", bucketNeeded("org_1/Docs") + readHelp},
      {{"--domain", "org_1/ab", "list"}, 2, "", bucketNeeded("org_1/ab") + readHelp},
      {{"--domain", "org_1/" + std::string(64, 'b'), "list"}, 2, "", bucketNeeded("org_1/" + std::string(64, 'b')) + readHelp},
      {{"--domain", "org_1/-docs", "list"}, 2, "", bucketNeeded("org_1/-docs") + readHelp},
      {{"--domain", "org_1/docs.", "list"}, 2, "", bucketNeeded("org_1/docs.") + readHelp},
      {{"--domain", "org_1/my..docs", "list"}, 2, "", bucketNeeded("org_1/my..docs") + readHelp},
      {{"--domain", "org_1/my docs", "list"}, 2, "", bucketNeeded("org_1/my docs") + readHelp},
      {{"--domain", "org_1/192.168.5.4", "list"}, 2, "", bucketNeeded("org_1/192.168.5.4") + readHelp},
      {{"--domain", "org_1/do\ncs", "list"}, 2, "", bucketNeeded("org_1/do\\ncs") + readHelp},
      // "" names no folder; read as unset, it would quietly mean the default place.
      {{"--containers", "", "list"}, 2, "",
       "vabe-drive-host: --containers needs a value: a folder, not the empty text\n" + readHelp},
      {{"list", "--containers="}, 2, "", "vabe-drive-host: --containers needs a value: a folder, not the empty text\n" + readHelp},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The brackets keep argument borders visible in a failure message: an empty argument shows as
    // "[]" and one with a space stays recognizable as one.
    for (const auto& argument : c.arguments) shown += " [" + argument + "]";
    SCOPED_TRACE("vabe-drive-host" + shown);
    const auto result = runHost(c.arguments);
    EXPECT_EQ(result.exitCode, c.status) << result.errors;
    EXPECT_EQ(firstLine(result.output), c.out) << result.output;
    EXPECT_EQ(result.errors, c.err);
  }
}

TEST_F(HostCommandLine, OneCommandsHelpShowsItsFormsAndWhatTheyDo) {
  const auto put = runHost({"put", "--help"});
  ASSERT_EQ(put.exitCode, 0) << put.errors;
  // Searching backwards from position 0 can match only at the start, so this demands that the
  // output begins with both usage lines.
  EXPECT_EQ(put.output.rfind("usage: vabe-drive-host [options] put LOCAL PATH\n"
                             "       vabe-drive-host [options] put -r LOCAL PATH\n",
                             0),
            0u)
      << put.output;
  EXPECT_NE(put.output.find("  put -r LOCAL PATH     upload the folder LOCAL"), std::string::npos) << put.output;
  EXPECT_NE(put.output.find("\"list -- --help\" lists a folder named \"--help\""), std::string::npos) << put.output;
  // Help for one command must leave the others out; the general help below is where mv has to
  // appear.
  EXPECT_EQ(put.output.find("  mv FROM TO"), std::string::npos) << put.output;
  EXPECT_NE(put.output.find("up beside it as a conflicted copy, and put (also put -r, for any file) ends with status 3"),
            std::string::npos)
      << put.output;

  const auto whole = runHost({"help"});
  ASSERT_EQ(whole.exitCode, 0);
  for (const char* part : {"  mv FROM TO", "  help [COMMAND]", "  -h, --help",
                           "An option on the command line wins over its environment variable.",
                           "exit status: 0 done; 1 failed; 2 the command line was not understood; 3 a put is done"}) {
    EXPECT_NE(whole.output.find(part), std::string::npos) << part << "\n" << whole.output;
  }
}

TEST_F(HostCommandLine, ContainersOnTheCommandLineWinOverTheEnvironment) {
  TemporaryFolder folder;
  // Registers a domain the way the app would, in this process, so that a child process can find it
  // on disk. Without a display name the domain's identifier is used, which is why the expected
  // lines show the same text on both sides of the tab.
  const auto registerIn = [&](const std::filesystem::path& containers, const std::string& domain,
                              const std::string& displayName = "") {
    platform::AppGroupContainers::useFolder(containers);
    const auto container = platform::containerURLForSecurityApplicationGroupIdentifier(
        std::string(VabeKit::DriveDomainFiles::appGroup));
    // Put back at once, before the assertion that can leave this lambda early, so the setting
    // never leaks into other tests.
    platform::AppGroupContainers::useStandard();
    ASSERT_TRUE(container);
    platform::FileProviderDomainRegistry(*container).add(domain, displayName.empty() ? domain : displayName);
  };
  registerIn(folder.path() / "given", "org_given/docs");
  registerIn(folder.path() / "environment", "org_environment/docs");
  const std::string environment = "VABE_GROUP_CONTAINERS=" + (folder.path() / "environment").string();

  // Shows first that the variable is honored when no option is given. Without this, the program
  // could ignore the variable entirely and the checks below would still pass.
  const auto fromEnvironment = runHost({"domains"}, {environment});
  ASSERT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.errors;
  EXPECT_EQ(firstLine(fromEnvironment.output), "org_environment/docs\torg_environment/docs");

  // The option is tried as two words before the command and with "=" after it; both must beat the
  // variable, which stays set to the other folder.
  for (const auto& arguments : {std::vector<std::string>{"--containers", (folder.path() / "given").string(), "domains"},
                                std::vector<std::string>{"domains", "--containers=" + (folder.path() / "given").string()}}) {
    const auto given = runHost(arguments, {environment});
    ASSERT_EQ(given.exitCode, 0) << given.errors;
    EXPECT_EQ(firstLine(given.output), "org_given/docs\torg_given/docs");
  }

  // A name in Finder is the app's text: shown on one line, its controls as escapes.
  registerIn(folder.path() / "named", "org_named/docs", "Team\nDocs\x1b[2K");
  const auto named = runHost({"--containers", (folder.path() / "named").string(), "domains"}, {environment});
  ASSERT_EQ(named.exitCode, 0) << named.errors;
  // The whole output is compared, so the newline within the name must not have produced a second
  // line. The tab between the two columns is the program's own and stays a real tab.
  EXPECT_EQ(named.output, "org_named/docs\tTeam\\nDocs\\x1b[2K\n");
}

}  // namespace
