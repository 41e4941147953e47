// Real S3 clients against the fake Drive endpoint on 127.0.0.1: the AWS command line (botocore's
// signing, multipart uploads and copies, batch deletes) and rclone (aws-sdk-go, unsigned payloads,
// listings v1). If they can list, read and write it, the fake speaks S3 and not only our dialect.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/FakeDriveEndpoint.h"
#include "support/FakeDriveStore.h"
#include "support/TemporaryFolder.h"

// Starts installed command-line S3 clients as child processes against an in-process fake endpoint
// and checks both sides: what the client printed and what the fake then holds. The fixture's SetUp
// points the process environment at its own endpoint and home folder. The client helpers put the
// program and its global options before the caller's arguments and hand the line to run(), which
// waits for the child and returns its exit code and output. Children inherit `environ`, so SetUp
// has to finish before a client starts.
extern char** environ;

namespace testsupport {
namespace {

// posix_spawn does not search PATH, so this has to be a full path; the test checks the same one
// before it runs anything.
const char* const awsProgram = "/usr/bin/aws";

// The folders are tried in order and the first executable hit wins. An empty result means not
// installed, which the rclone test takes as its cue to skip.
std::string findProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

struct Outcome {
  // -1 covers a program that did not start and one ended by a signal; a real exit code is never
  // negative.
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs a program without a shell, its output going to a file in `folder` and its
// input an empty file there.
Outcome run(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
  std::filesystem::path log = folder / "output.txt";
  const std::filesystem::path nothing = folder / "no-input";
  // The child opens this file without O_CREAT, so it has to exist first. Being empty, it gives end
  // of file at once to a client that asks for input, instead of a hanging test.
  std::ofstream(nothing).flush();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added: stderr must copy stdout after that points at
  // the log, or it would go to the test's own stdout.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, nothing.c_str(), O_RDONLY, 0);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  Outcome result;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  result.output = TemporaryFolder::read(log);
  return result;
}

// googletest builds a new fixture for each test, so stores and folders are not shared. The
// environment is, as it belongs to the process; SetUp overwrites the same variables each time.
class FakeDrivePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only loopback, no outside configuration, no proxies, no instance metadata lookups.
    for (const char* name : {"AWS_CA_BUNDLE", "AWS_PROFILE", "AWS_SESSION_TOKEN", "AWS_ENDPOINT_URL", "HTTP_PROXY",
                             "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"}) {
      unsetenv(name);
    }
    const auto credentials = drive.credentials();
    setenv("HOME", home.path().c_str(), 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    setenv("AWS_CONFIG_FILE", (home / "aws-config").c_str(), 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", (home / "aws-credentials").c_str(), 1);
    setenv("AWS_ACCESS_KEY_ID", credentials.accessKeyId.c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", credentials.secretAccessKey.c_str(), 1);
    setenv("AWS_DEFAULT_REGION", "us-east-1", 1);
    setenv("AWS_PAGER", "", 1);
    setenv("RCLONE_CONFIG", (home / "rclone.conf").c_str(), 1);
    home.write("rclone.conf", "[fake]\ntype = s3\nprovider = Other\naccess_key_id = " + credentials.accessKeyId +
                                  "\nsecret_access_key = " + credentials.secretAccessKey +
                                  "\nendpoint = " + drive.endpoint() +
                                  "\nregion = us-east-1\nforce_path_style = true\n");
  }

  Outcome aws(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {awsProgram, "--endpoint-url", drive.endpoint(), "--no-cli-pager"});
    return run(arguments, home.path());
  }

  // One try each, so that a wrong answer from the fake shows as a failure and is not hidden by a
  // later attempt.
  Outcome rclone(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {rcloneProgram, "--retries", "1", "--low-level-retries", "1"});
    return run(arguments, home.path());
  }

  // A failed command is recorded as a test failure but does not end the test. The caller then gets
  // a JSON null, whose members read as empty and fail the checks that follow.
  nlohmann::json awsJSON(std::vector<std::string> arguments) {
    arguments.push_back("--output");
    arguments.push_back("json");
    Outcome result = aws(arguments);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.status == 0 && !result.output.empty() ? nlohmann::json::parse(result.output, nullptr, false)
                                                        : nlohmann::json();
  }

  FakeDriveEndpoint drive;
  TemporaryFolder home;
  std::string rcloneProgram = findProgram("rclone");
};

TEST_F(FakeDrivePeerTest, AwsCommandLineListsReadsWritesCopiesAndDeletes) {
  if (access(awsProgram, X_OK) != 0) GTEST_SKIP() << "the AWS command line (Debian awscli) is not installed";
  drive.generateObjects(30, {"seeded/", 3, 1});

  auto buckets = awsJSON({"s3api", "list-buckets"});
  ASSERT_EQ(buckets["Buckets"][0]["Name"], "docs");

  auto top = awsJSON({"s3api", "list-objects-v2", "--bucket", "docs", "--prefix", "seeded/", "--delimiter", "/"});
  // The delimiter folds the 30 keys into one entry per folder, and there are three folders.
  EXPECT_EQ(top["CommonPrefixes"].size(), 3u);

  // Seven keys a page makes five requests for 30 keys (7, 7, 7, 7, 2), so the client has to follow
  // the continuation tokens.
  auto page = awsJSON({"s3api", "list-objects-v2", "--bucket", "docs", "--prefix", "seeded/", "--max-items", "100",
                       "--page-size", "7"});
  EXPECT_EQ(page["Contents"].size(), 30u);

  auto source = home.write("up load.txt", "hello from awscli");
  // The blank and the plus in the key test the URL decoding: a plus read as a blank would store
  // the object under another key.
  auto put = awsJSON({"s3api", "put-object", "--bucket", "docs", "--key", "dir one/a+b.txt", "--body", source.string(),
                      "--content-type", "text/plain", "--metadata", "owner=peer"});
  auto stored = drive.object("dir one/a+b.txt");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->content, "hello from awscli");
  EXPECT_EQ(put["ETag"], "\"" + stored->etag + "\"");
  EXPECT_EQ(stored->metadata["x-amz-meta-owner"], "peer");

  auto head = awsJSON({"s3api", "head-object", "--bucket", "docs", "--key", "dir one/a+b.txt"});
  EXPECT_EQ(head["ContentLength"], 17);
  EXPECT_EQ(head["Metadata"]["owner"], "peer");

  auto copy = awsJSON({"s3api", "copy-object", "--bucket", "docs", "--key", "copied.txt", "--copy-source",
                       "docs/dir one/a+b.txt", "--metadata-directive", "REPLACE", "--metadata", "owner=copier"});
  EXPECT_EQ(drive.object("copied.txt")->content, "hello from awscli");
  EXPECT_EQ(drive.object("copied.txt")->metadata["x-amz-meta-owner"], "copier");

  // Above the 8 MiB threshold the command line uploads, downloads and copies in parts.
  std::string large(9 * 1024 * 1024, '\0');
  // Adding i / 4096 makes neighbouring 4096-byte blocks differ: byte 0 is 0 and byte 4096 is 1, so
  // a shift by one block would show.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4096);
  auto bigFile = home.write("big.bin", large);
  Outcome upload = aws({"s3", "cp", "--only-show-errors", bigFile.string(), "s3://docs/big/big.bin"});
  ASSERT_EQ(upload.status, 0) << upload.output;
  auto big = drive.object("big/big.bin");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->content, large);
  // 9 MiB goes up as parts of 8 MiB and 1 MiB, and a multipart ETag ends in its part count.
  EXPECT_EQ(big->etag.substr(big->etag.size() - 2), "-2");
  Outcome download = aws({"s3", "cp", "--only-show-errors", "s3://docs/big/big.bin", (home / "back.bin").string()});
  ASSERT_EQ(download.status, 0) << download.output;
  EXPECT_EQ(TemporaryFolder::read(home / "back.bin"), large);
  Outcome serverCopy = aws({"s3", "cp", "--only-show-errors", "s3://docs/big/big.bin", "s3://docs/big/copy.bin"});
  ASSERT_EQ(serverCopy.status, 0) << serverCopy.output;
  EXPECT_EQ(drive.object("big/copy.bin")->content, large);
  EXPECT_TRUE(drive.openUploads().empty());

  Outcome removed = aws({"s3api", "delete-object", "--bucket", "docs", "--key", "copied.txt"});
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_FALSE(drive.object("copied.txt"));
  auto batch = awsJSON({"s3api", "delete-objects", "--bucket", "docs", "--delete",
                        R"({"Objects": [{"Key": "seeded/folder-00/file-000000.txt"}, {"Key": "seeded/folder-01/file-000001.txt"}]})"});
  EXPECT_EQ(batch["Deleted"].size(), 2u);
  EXPECT_EQ(drive.keys("seeded/").size(), 28u);
  EXPECT_EQ(drive.countRequests({"POST", "/docs", "delete"}), 1u);

  Outcome listing = aws({"s3", "ls", "s3://docs/"});
  EXPECT_EQ(listing.status, 0) << listing.output;
  EXPECT_NE(listing.output.find("PRE dir one/"), std::string::npos) << listing.output;
}

TEST_F(FakeDrivePeerTest, RcloneListsReadsWritesCopiesAndDeletes) {
  if (rcloneProgram.empty()) GTEST_SKIP() << "rclone is not installed";
  drive.generateObjects(12, {"seeded/", 2, 1});

  Outcome listed = rclone({"lsf", "-R", "fake:docs/seeded"});
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("folder-01/file-000011.txt"), std::string::npos) << listed.output;

  auto source = home.write("from rclone.txt", "hello from rclone");
  Outcome upload = rclone({"copyto", source.string(), "fake:docs/rc dir/a b+c.txt"});
  ASSERT_EQ(upload.status, 0) << upload.output;
  EXPECT_EQ(drive.object("rc dir/a b+c.txt")->content, "hello from rclone");

  Outcome read = rclone({"cat", "fake:docs/rc dir/a b+c.txt"});
  EXPECT_EQ(read.status, 0) << read.output;
  // The output holds stderr too, so equality also shows that rclone printed no warning.
  EXPECT_EQ(read.output, "hello from rclone");

  Outcome copy = rclone({"copyto", "fake:docs/rc dir/a b+c.txt", "fake:docs/rc dir/copy.txt"});
  EXPECT_EQ(copy.status, 0) << copy.output;
  EXPECT_EQ(drive.object("rc dir/copy.txt")->content, "hello from rclone");

  Outcome sums = rclone({"md5sum", "fake:docs/rc dir"});
  // rclone takes the MD5 of an S3 object from its ETag, and names are relative to the folder
  // listed, hence no "rc dir/".
  EXPECT_NE(sums.output.find(fake::md5Hex("hello from rclone") + "  copy.txt"), std::string::npos) << sums.output;

  Outcome removed = rclone({"deletefile", "fake:docs/rc dir/copy.txt"});
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_FALSE(drive.object("rc dir/copy.txt"));
  Outcome purged = rclone({"delete", "fake:docs/seeded"});
  EXPECT_EQ(purged.status, 0) << purged.output;
  EXPECT_TRUE(drive.keys("seeded/").empty());
}

}  // namespace
}  // namespace testsupport
