// The fake-drive program: it prints its endpoint, serves seeded objects to a signed request, and
// ends on SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VabeKit/model/DriveDigest.h"
#include "support/FakeDriveAuth.h"
#include "support/TemporaryFolder.h"

// Starts the built fake-drive program as a child process, reads the endpoint from the first line
// of its output, sends one signed listing request and stops the child with SIGTERM. The port is
// known only from that line, so the request has to wait for it. Key and secret are given to the
// child at the start and used again to sign the request.
extern char** environ;

namespace {

TEST(FakeDriveProgram, PrintsItsEndpointServesSeededObjectsAndStopsOnSigterm) {
  const char* buildDir = std::getenv("VABE_BUILD_DIR");
  ASSERT_NE(buildDir, nullptr);
  std::string program = std::string(buildDir) + "/fake-drive";
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // Its messages go to a file of the test's own.
  const testsupport::TemporaryFolder folder;
  const std::string errors = (folder.path() / "errors").string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> arguments{program, "--seed", "25", "--bucket", "work", "--access-key", "program-key"};
  std::vector<char*> argv;
  // The pointers lead into the strings of arguments, which must stay unchanged until the spawn;
  // the list has to end with a null pointer.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Set before the spawn because the child receives a copy of environ at that point.
  setenv("FAKE_DRIVE_SECRET", "program-secret", 1);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end still open, the loop below would never see the end of the pipe if
  // the child died before printing a line.
  close(out[1]);

  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  ASSERT_EQ(line.substr(line.size() - 3), "/s3");
  // stoi stops at the first character that is not a digit, so "41234/s3" gives 41234.
  int port = std::stoi(line.substr(prefix.size()));

  const std::string path = "/s3/work";
  const testsupport::fake::QueryPairs query{{"list-type", "2"}, {"delimiter", "/"}};
  // The signature covers the host with its port, the query and the hash of an empty body, so the
  // request below has to send the same values.
  auto headers = testsupport::fake::signForTests("GET", path, query, {{"host", "127.0.0.1:" + std::to_string(port)}},
                                                 std::string(VabeKit::DriveSHA256::emptyHex),
                                                 {"program-key", "program-secret"}, platform::now());
  httplib::Client http("127.0.0.1", port);
  auto result = http.Get((path + "?" + testsupport::fake::canonicalQuery(query)).c_str(),
                         httplib::Headers(headers.begin(), headers.end()));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  // With "/" as the delimiter, keys beneath a folder are listed as one common prefix.
  EXPECT_NE(result->body.find("<Prefix>folder-00/</Prefix>"), std::string::npos) << result->body;

  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells a normal exit from a death by the signal itself, which would mean that the program did
  // not handle SIGTERM.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
