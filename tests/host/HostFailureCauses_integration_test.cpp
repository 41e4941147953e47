/*
 * Starts the built host program as a child process and checks the error text, exit status and
 * files that remain after a provoked failure. SmallDisk supplies a disk that can run full, Domain
 * the files the host reads, runHost the command line, and expectWords the shared checks. Order
 * matters within a test: the fake Drive and the temporary folder come first, then the domain that
 * points at both, then the damage, and only then the run. Some tests run the host several times on
 * one domain, because what one run leaves on disk decides how the next ends.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

#include "VabeKit/domain/DriveCredentialStore.h"
#include "VabeKit/domain/DriveDomain.h"
#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/OtherDatabaseConnection.h"
#include "support/TemporaryFolder.h"

// Each failure a user of vabe-drive-host meets names its cause (this Mac's
// file, this Mac's disk, the state database, the Drive's answer, the network),
// says what to do and whether trying again helps, and ends with the code the
// system would see. Every row is a process of its own against the fake Drive.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A file system of its own, so small that it can be filled. Mounting needs the
// right to (root in a container has it).
class SmallDisk {
 public:
  explicit SmallDisk(fs::path where) : where_(std::move(where)) {
    fs::create_directories(where_);
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount away even while something still uses it, so that the temporary
    // folder around it can be removed. The object must therefore be declared after that folder,
    // since locals are destroyed in reverse order.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Writes until no byte more fits.
  void fill() const {
    std::ofstream filler(where_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // The stream turns false at the first write that fails, and the empty loop ends there. The
    // filler file is left in place, as the space stays taken only while it exists.
    while (filler.write(block.data(), block.size())) {
    }
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// One Drive domain laid out as the app leaves it, in a folder of its own.
struct Domain {
  explicit Domain(const fs::path& where, const FakeDriveEndpoint& drive)
      : host(drive.endpoint(), drive.credentials(), where) {}

  VabeKit::DriveDomainFiles files() const { return VabeKit::DriveDomainFiles(host.container(), "org_1"); }
  fs::path stateDatabase() const { return files().state("docs"); }
  void writeConfig(const std::string& endpoint) const {
    VabeKit::DriveDomainConfig{endpoint, "org_1", "fake-drive-key", std::nullopt}.saveTo(files().config());
  }

  HostDomain host;
};

// Runs vabe-drive-host; `withoutOverride` takes away root's power to read
// any file, so that permissions count as they do for a user.
ProgramResult runHost(const Domain& domain, std::vector<std::string> command, bool withoutOverride = false,
                      const std::string& domainName = "org_1/docs") {
  std::vector<std::string> argv{hostProgram(), "--containers", domain.host.containers().string(), "--domain",
                                domainName, "--timeout", "60"};
  argv.insert(argv.end(), command.begin(), command.end());
  // Root passes permission checks through these two capabilities. Taking them out of the bounding
  // set before the host is executed keeps it from gaining them, so mode 000 stops root as well.
  // setpriv goes in front and gets the host's command line as its arguments.
  if (withoutOverride && ::geteuid() == 0)
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"});
  return runProgram(argv, "");
}

// Closes the last line with the code and checks each expected phrase.
void expectWords(const ProgramResult& result, int status, const std::vector<std::string>& words,
                 const std::string& code) {
  EXPECT_EQ(result.exitCode, status) << result.errors;
  for (const auto& word : words) EXPECT_TRUE(has(result.errors, word)) << "missing \"" << word << "\" in\n" << result.errors;
  // An empty code turns this check off, for messages that end without one, such as that of a
  // damaged domain.json.
  if (!code.empty()) {
    // The text ends in a line feed, so the search for the one before it starts two characters from
    // the end. For "no\n  (x)\n", 9 characters long, it starts at 7, finds the line feed at 2, and
    // the last line runs from 3 on. Without an earlier line feed rfind gives npos, npos + 1 is 0,
    // and the whole text is taken.
    const std::string last = result.errors.substr(result.errors.rfind('\n', result.errors.size() - 2) + 1);
    EXPECT_EQ(last, "  (" + code + ")\n") << result.errors;
  }
  // No library's own text reaches the user.
  EXPECT_FALSE(has(result.errors, "filesystem error:")) << result.errors;
}

// Each row breaks one thing, runs one command and must end with exit status 1. The loop gives each
// row a fresh Drive, folder and domain, so no damage carries over to the next.
TEST(HostFailureCauses, EachCauseIsNamedWithWhatToDoAndTheCodeLast) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  // An ordinary user is bound by permissions already; root needs setpriv to become so. Root
  // without it would read the files anyway, so the rows about unreadable files are then left out.
  const bool canDropOverride = ::geteuid() != 0 || fs::exists("/usr/bin/setpriv");

  struct Case {
    const char* name;
    // Sets the row up; gives the command to run.
    std::function<std::vector<std::string>(FakeDriveEndpoint&, Domain&, TemporaryFolder&)> setUp;
    std::vector<std::string> words;
    std::string code;
    bool withoutOverride = false;
    std::string domainName = "org_1/docs";
  };
  const Case cases[] = {
      {"a local file that cannot be read",
       [](auto&, auto&, TemporaryFolder& folder) {
         const auto file = folder.write("secret.txt", "mine");
         fs::permissions(file, fs::perms::none);
         return std::vector<std::string>{"put", file.string(), "secret.txt"};
       },
       {"could not upload", "this Mac does not give you access there.", "The file: ", "secret.txt",
        "Check the permissions", "trying again as it is will not help"},
       "system error 13: Permission denied",
       true},
      {"a domain.json that cannot be read",
       [](auto&, Domain& domain, auto&) {
         fs::permissions(domain.files().config(), fs::perms::none);
         return std::vector<std::string>{"list"};
       },
       {"this Mac's domain.json cannot be read: you have no access to it.", "The file: ", "domain.json",
        "chmod u+rw", "vabe-app drive off"},
       "system error 13: Permission denied",
       true},
      {"a damaged domain.json",
       [](auto&, Domain& domain, auto&) {
         std::ofstream(domain.files().config()) << "{\"endpoint\": ";
         return std::vector<std::string>{"list"};
       },
       {"this Mac's domain.json is damaged.", "The file: ", "What is wrong: ", "vabe-app drive off, then vabe-app drive on",
        "trying again as it is will not help"},
       ""},
      {"a damaged credential.json",
       [](auto&, Domain& domain, auto&) {
         std::ofstream(domain.files().credential()) << "[]";
         return std::vector<std::string>{"list"};
       },
       {"this Mac's credential.json is damaged.", "credential.json", "vabe-app drive off"},
       ""},
      {"a damaged list of domains",
       [](auto&, Domain& domain, auto&) {
         // The folder may not exist yet, and an ofstream does not create it: without this step
         // nothing would be written and no error raised.
         fs::create_directories(domain.host.container() / "Library" / "File Provider");
         std::ofstream(domain.host.container() / "Library" / "File Provider" / "domains.json") << "{\"domains\": 7}";
         return std::vector<std::string>{"domains"};
       },
       {"domains: the app's list of domains is damaged: ", "domains.json", "vabe-app drive reset",
        "will not help"},
       ""},
      {"no domain.json",
       [](auto&, Domain& domain, auto&) {
         fs::remove(domain.files().config());
         return std::vector<std::string>{"list"};
       },
       {"there is no domain.json", "vabe-app drive on"},
       "File Provider error -1000"},
      {"an endpoint in domain.json that is not a URL",
       [](auto&, Domain& domain, auto&) {
         domain.writeConfig("not a url");
         return std::vector<std::string>{"list"};
       },
       {"the endpoint in this Mac's domain.json is not a URL.", "The endpoint: \"not a url\"",
        "trying again as it is will not help"},
       "File Provider error -1000"},
      {"a key the Drive refuses",
       [](auto&, Domain& domain, auto&) {
         // Keeps the key id and stores another secret under it, so the request is signed wrongly
         // and the answer is about the signature, not about an unknown key.
         VabeKit::DriveFileCredentialStore(domain.host.container()).save({"fake-drive-key", "wrong"}, "org_1");
         return std::vector<std::string>{"list"};
       },
       {"the Drive refused this Mac's key.", "The Drive answered: HTTP 403 SignatureDoesNotMatch",
        "for a new key"},
       "File Provider error -1000"},
      {"a bucket that does not exist",
       [](auto&, auto&, auto&) { return std::vector<std::string>{"list"}; },
       {"the Drive has no bucket \"gone\".", "The Drive answered: HTTP 404 NoSuchBucket",
        "trying again as it is will not help"},
       "File Provider error -2005",
       false,
       "org_1/gone"},
      {"a Drive that fails with 500",
       [](FakeDriveEndpoint& drive, auto&, auto&) {
         // HTTP 500 is an answer, so the network worked. The words must say so, although the code,
         // -1004, is the same as for a Drive that cannot be reached.
         drive.addFault(FakeDriveFault::error(500, "InternalError", "We encountered an internal error").repeat(0));
         return std::vector<std::string>{"list"};
       },
       {"the Drive failed to carry out the request, a fault on its side.",
        "The Drive answered: HTTP 500 InternalError: We encountered an internal error",
        "the network is fine: try again in a few minutes"},
       "File Provider error -1004"},
      {"a Drive that is busy with 503",
       [](FakeDriveEndpoint& drive, auto&, auto&) {
         drive.addFault(FakeDriveFault::error(503, "ServiceUnavailable", "Please reduce your request rate.").repeat(0));
         return std::vector<std::string>{"list"};
       },
       {"the Drive is busy or down for a moment.", "The Drive answered: HTTP 503 ServiceUnavailable",
        "the network is fine: try again in a few minutes"},
       "File Provider error -1004"},
      {"a Drive that cannot be reached",
       [](FakeDriveEndpoint&, Domain& domain, auto&) {
         // A second endpoint is started only to learn an address at which nothing listens once it
         // is stopped. The row's own Drive keeps running, but domain.json no longer points at it.
         FakeDriveEndpoint gone;
         const std::string endpoint = gone.endpoint();
         gone.stop();
         domain.writeConfig(endpoint);
         return std::vector<std::string>{"list"};
       },
       {" could not be reached.", "The network said: ", "Check the network connection", "then try again"},
       "File Provider error -1004"},
      {"a damaged state database",
       [](auto&, Domain& domain, auto&) {
         fs::create_directories(domain.stateDatabase().parent_path());
         // An SQLite file starts with a fixed header text. 4096 times z is not it, so SQLite
         // reports "file is not a database".
         std::ofstream(domain.stateDatabase()) << std::string(4096, 'z');
         return std::vector<std::string>{"list"};
       },
       {"this Mac's state database is damaged.", "SQLite said: file is not a database", "The state database: ",
        "state-docs.sqlite", "rm '", "-wal", "run the command again", "Changes this Mac had not sent yet are lost"},
       "File Provider error -2005"},
      {"a folder moved into itself",
       [](FakeDriveEndpoint& drive, auto&, auto&) {
         drive.putObject("a/x.txt", "x");
         return std::vector<std::string>{"mv", "a", "a/b"};
       },
       {"could not move \"a\" to \"a/b\": it cannot move there: a folder cannot move into itself.",
        "Choose another place; trying again as it is will not help."},
       "File Provider error -2005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves out this row alone; GTEST_SKIP would end the whole test and the rows after it.
    if (c.withoutOverride && !canDropOverride) continue;
    FakeDriveEndpoint drive;
    TemporaryFolder folder;
    Domain domain(folder.path(), drive);
    const auto command = c.setUp(drive, domain, folder);
    const auto result = runHost(domain, command, c.withoutOverride, c.domainName);
    expectWords(result, 1, c.words, c.code);
    // Where the text names the state database, it is this domain's.
    if (has(result.errors, "The state database: ")) {
      EXPECT_TRUE(has(result.errors, domain.stateDatabase().string())) << result.errors;
    }
  }
}

TEST(HostFailureCauses, AFullDiskUnderTheStateDatabaseIsTold) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  TemporaryFolder folder;
  SmallDisk disk(folder.path() / "small");
  // This check must stand before fill(): where the mount failed, the folder lies on the ordinary
  // disk, and fill() would write until that one is full.
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system to fill (" << std::strerror(errno) << ")";
  FakeDriveEndpoint drive;
  drive.putObject("a.txt", "a");
  // Laid out while there is still room. Were the disk filled first, the domain's own files could
  // not be written, and the failure would come before the database is reached.
  Domain domain(folder.path() / "small", drive);
  disk.fill();
  const auto result = runHost(domain, {"list"});
  expectWords(result, 1,
              {"could not list the top of the Drive: there is no space left on this Mac's disk for the state database.",
               "The state database: " + domain.stateDatabase().string(), "SQLite said: database or disk is full",
               "Free some space on this Mac, then try again."},
              "File Provider error -2005");
}

// The 1 MiB object is four times the size of the 256 KiB disk the download passes through, so the
// failure comes during a fetch, where it could be mistaken for a network fault.
TEST(HostFailureCauses, AFullScratchDiskIsThisMacsDiskNotTheNetwork) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  TemporaryFolder folder;
  // The download lands in the temporary folder first: there the disk is small.
  SmallDisk disk(folder.path() / "small");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system to fill (" << std::strerror(errno) << ")";
  FakeDriveEndpoint drive;
  drive.putObject("big.bin", std::string(1024 * 1024, 'x'));
  // Outside the small disk, so the state database has room and the scratch file alone meets the
  // shortage.
  Domain domain(folder.path() / "domain", drive);
  const auto local = folder.path() / "big.bin";
  std::vector<std::string> argv{hostProgram(), "--containers", domain.host.containers().string(), "--domain",
                                "org_1/docs", "--timeout", "60", "get", "big.bin", local.string()};
  const auto result = runProgram(argv, "", {.environment = {"TMPDIR=" + (folder.path() / "small").string()}});
  // The phrases stop at the slash after small, because the name of the scratch file below it is
  // not fixed here.
  expectWords(result, 1,
              {"could not fetch \"big.bin\" into \"" + local.string() + "\": there is no space left on this Mac's disk.",
               "The file: " + (folder.path() / "small").string() + "/", "Its folder: " + (folder.path() / "small").string() + "/",
               "Free some space on this Mac, then try again."},
              "File Provider error -2005");
  EXPECT_FALSE(has(result.errors, "network")) << result.errors;
  EXPECT_FALSE(fs::exists(local));
}

// Follows the printed advice to the letter: cuts the rm line out of the message, runs it in a
// shell and lists again. This tests the quoting of the path as much as the rebuild.
TEST(HostFailureCauses, ADamagedStateDatabaseIsRebuiltAsTheMessageSays) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  FakeDriveEndpoint drive;
  drive.putObject("docs/a.txt", "a");
  TemporaryFolder folder;
  // Characters a shell reads inside double quotes, so the line must quote them as it should.
  Domain domain(folder.path() / "it's $HOME `x`", drive);
  ASSERT_EQ(runHost(domain, {"list", "docs"}).exitCode, 0);

  // Damaged after use: the host keeps an anchor the new database never gave.
  std::ofstream(domain.stateDatabase(), std::ios::trunc) << std::string(4096, 'z');
  // SQLite takes newer pages from a -wal file if one is left, which could hide the damage. For
  // fs::remove a file that is not there is no error.
  fs::remove(domain.stateDatabase().string() + "-wal");
  const auto damaged = runHost(domain, {"list", "docs"});
  ASSERT_EQ(damaged.exitCode, 1) << damaged.errors;
  const auto rm = damaged.errors.find("(rm ");
  ASSERT_NE(rm, std::string::npos) << damaged.errors;
  const std::string database = domain.stateDatabase().string();
  // Looked for together with the words after the bracket, since a folder name may hold a bracket
  // of its own. In "(rm x) and run", rm is 0 and end is 5, so the substr(1, 4) below gives "rm x".
  const auto end = damaged.errors.find(") and run the command again", rm);
  ASSERT_NE(end, std::string::npos) << damaged.errors;
  // The line as a user pastes it into a shell.
  runProgram({"/bin/sh", "-c", damaged.errors.substr(rm + 1, end - rm - 1)}, "");
  // The exit status of the line is not looked at, since rm reports a -wal or -shm that is missing
  // while still deleting the rest. What counts is that none of the three files is left.
  for (const auto& suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(database + suffix)) << suffix << "\n" << damaged.errors;
  // The anchor the host kept belongs to the deleted database; the list must be complete all the
  // same.
  const auto again = runHost(domain, {"list", "docs"});
  ASSERT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_TRUE(has(again.output, "a.txt")) << again.output;
}

// A domain whose bucket does not exist leaves nothing in the organization's
// folder; a state database that was there before stays, whatever the Drive says.
TEST(HostFailureCauses, AMissingBucketLeavesNoStateDatabaseBehind) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  FakeDriveEndpoint drive;
  drive.putObject("a.txt", "a");
  TemporaryFolder folder;
  Domain domain(folder.path(), drive);
  const fs::path organization = domain.files().directory;
  // All names are compared before and after, so that a leftover -wal or -shm of the missing bucket
  // shows up too, and not the database alone.
  const auto before = TemporaryFolder::namesIn(organization);

  for (const char* command : {"list", "changes"}) {
    SCOPED_TRACE(command);
    const auto gone = runHost(domain, {command}, false, "org_1/gone");
    EXPECT_EQ(gone.exitCode, 1) << gone.errors;
    EXPECT_TRUE(has(gone.errors, "the Drive has no bucket \"gone\"")) << gone.errors;
    EXPECT_EQ(TemporaryFolder::namesIn(organization), before);
  }

  // Used before: the same answer leaves its rows where they are.
  ASSERT_EQ(runHost(domain, {"list"}).exitCode, 0);
  const auto used = TemporaryFolder::namesIn(organization);
  ASSERT_TRUE(used.contains("state-docs.sqlite"));
  drive.addFault(FakeDriveFault::error(404, "NoSuchBucket", "The specified bucket does not exist").repeat(0));
  fs::remove(domain.host.stateFile());  // the host lists the working set again
  const auto refused = runHost(domain, {"list"});
  EXPECT_EQ(refused.exitCode, 1) << refused.errors;
  drive.clearFaults();
  EXPECT_TRUE(TemporaryFolder::namesIn(organization).contains("state-docs.sqlite"));
  const auto again = runHost(domain, {"list"});
  ASSERT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_TRUE(has(again.output, "a.txt")) << again.output;
}

// A call that made the state database of a missing bucket leaves it to
// another call that opened it meanwhile.
TEST(HostFailureCauses, AMissingBucketsStateDatabaseAnotherCallHoldsStays) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  Domain domain(folder.path(), drive);
  const fs::path database = domain.files().state("gone");
  // The fault's callback runs while the test waits for the child process, so on another thread;
  // both take this lock before they touch other.
  std::mutex mutex;
  std::unique_ptr<OtherDatabaseConnection> other;
  // Once the call asks the Drive, its database exists; the other call reads it then.
  drive.addFault(FakeDriveFault::before([&] {
                   std::lock_guard lock(mutex);
                   // The connection is opened once, at the first request that finds the database
                   // in place; requests before and after that change nothing.
                   if (other || !fs::exists(database)) return;
                   other = std::make_unique<OtherDatabaseConnection>(database);
                   // SQLite opens the file only when a statement needs it, so this query makes the
                   // connection a real user of the database.
                   other->exec("SELECT count(*) FROM items");
                 })
                     .on("", "/gone*")
                     .repeat(0));
  const auto gone = runHost(domain, {"list"}, false, "org_1/gone");
  EXPECT_TRUE(has(gone.errors, "the Drive has no bucket \"gone\"")) << gone.errors;
  std::lock_guard lock(mutex);
  ASSERT_TRUE(other) << "the call asked the Drive before it made its database";
  EXPECT_TRUE(fs::exists(database));
  EXPECT_EQ(integrityOf(database), "ok");
  // An open connection can outlive its file's name on disk, so the path and the connection are
  // both checked: the file is there, whole, and still takes a write.
  EXPECT_NO_THROW(other->exec("INSERT INTO pending(id) VALUES('x')"));
  other.reset();
}

}  // namespace
