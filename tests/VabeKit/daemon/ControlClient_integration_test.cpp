/*
 * Drives ControlClient through a real socket and compares each failure with an exact ControlError.
 * Most tests script a reply for an op on a FakeDaemon, send a request, and check the answer or the
 * error that failureOf caught. Others need no fake: they use missing, stale or unusable paths, or
 * a listener forked under another user. The scripted reply for an op stays in force until it is
 * replaced, so the order of steps within a test matters.
 */
#include "VabeKit/daemon/ControlClient.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "VabeKit/daemon/ControlTesting.h"
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/tasks/Task.h"
#include "support/FakeDaemon.h"
#include "support/TemporaryFolder.h"

// One request at a time against a fake vabed on a real Unix socket: where the
// socket is and is not, time limits, every shape of answer, and the peer check.

using namespace VabeKit;
using testsupport::FakeDaemon;
using testsupport::FakeDaemonReply;

namespace {

constexpr double limit = 30;  // generous: no test waits for it to strike

// Returns the ControlError that the call throws. If nothing is thrown, it records a test failure
// and returns a placeholder, so a caller that expects notRunning still fails. Exceptions of other
// types pass through to the test framework.
ControlError failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ControlError& error) {
    return error;
  }
  ADD_FAILURE() << "no ControlError";
  return ControlError::notRunning();
}

// Builds a new client for each call. The request defaults to status, so tests that go through here
// script "status" on the daemon.
ControlError requestFailure(const std::string& path, double timeout = limit,
                            const ControlRequest& request = ControlRequest::status) {
  return failureOf([&] { ControlClient(path).request<ControlAnyResult>(request, timeout); });
}

TEST(ControlClient, AnswersAndRequestLinesByteForByte) {
  FakeDaemon daemon;
  daemon.script("permissions", FakeDaemonReply::result({{"asking", true}}));
  daemon.script("calls", FakeDaemonReply::result({{"calls", nlohmann::json::array()}}));
  daemon.script("browser_show", FakeDaemonReply::result({{"windowId", 3}}));
  const ControlClient client(daemon.socketPath().string());
  EXPECT_EQ(client.request<PermissionsAnswer>(ControlRequest::permissions, limit), PermissionsAnswer{true});
  EXPECT_EQ(client.request<CallsResult>(ControlRequest::calls(20), limit), CallsResult{});
  EXPECT_EQ(client.request<BrowserShowAnswer>(ControlRequest::browserShow(""), limit), (BrowserShowAnswer{3, {}}));
  // No reply was scripted for "stop", so the fake refuses it. That gives a refusal between client
  // and daemon without a special script.
  EXPECT_EQ(failureOf([&] { client.request<ControlAnyResult>(ControlRequest::stop, limit); }),
            ControlError::refused("unknown op"));
  // Fixes the wire format: one compact object per line, keys in alphabetical order, a newline at
  // the end. An empty session is still sent as "" and not left out.
  EXPECT_EQ(daemon.requestLines(),
            (std::vector<std::string>{"{\"op\":\"permissions\"}\n", "{\"limit\":20,\"op\":\"calls\"}\n",
                                      "{\"op\":\"browser_show\",\"session\":\"\"}\n", "{\"op\":\"stop\"}\n"}));
}

TEST(ControlClient, EveryShapeOfAnswer) {
  const std::string answer = R"({"ok":true,"result":{"asking":true}})";
  // The padding is a key that PermissionsAnswer does not know; it has to be skipped, and the
  // client must join many bytes before it parses.
  const std::string big = R"({"ok":true,"result":{"asking":true,"padding":")" + std::string(100'000, 'p') + "\"}}";
  struct Case {
    const char* name;
    FakeDaemonReply reply;
    std::optional<ControlError> error;  // none: the answer reads as asking true
  };
  // The first line alone is the answer, so the refusal on a second line has no effect. End of
  // stream may stand in for the newline. An empty line and no line at all are different errors:
  // the first is "not a control answer", the second "no answer".
  const std::vector<Case> cases = {
      {"canned", FakeDaemonReply::answer(answer), {}},
      {"in pieces", FakeDaemonReply::inPieces(answer, 5, std::chrono::milliseconds(20)), {}},
      {"without a newline", FakeDaemonReply::bytes(answer), {}},
      {"two lines", FakeDaemonReply::answer(answer + "\n" + R"({"ok":false,"error":"second"})"), {}},
      {"longer than a receive", FakeDaemonReply::answer(big), {}},
      {"with a carriage return", FakeDaemonReply::answer(answer + "\r"), {}},
      {"closed without answer", FakeDaemonReply::closeWithoutAnswer(), ControlError::malformed("no answer")},
      {"a bare newline", FakeDaemonReply::answer(""), ControlError::malformed("not a control answer")},
      {"garbage", FakeDaemonReply::answer("garbage"), ControlError::malformed("not a control answer")},
      {"refused", FakeDaemonReply::refusal("paused"), ControlError::refused("paused")},
  };
  // One client and one daemon serve all cases, so a success or failure in one case must not spoil
  // the next request.
  FakeDaemon daemon;
  const ControlClient client(daemon.socketPath().string());
  for (const Case& c : cases) {
    daemon.script("permissions", c.reply);
    if (c.error) {
      EXPECT_EQ(failureOf([&] { client.request<PermissionsAnswer>(ControlRequest::permissions, limit); }), *c.error)
          << c.name;
    } else {
      EXPECT_EQ(client.request<PermissionsAnswer>(ControlRequest::permissions, limit), PermissionsAnswer{true})
          << c.name;
    }
  }
  // Relies on the last case, "refused", still being scripted; a case added after it would change
  // this answer. A refusal's description is the daemon's own text without a prefix.
  EXPECT_EQ(failureOf([&] { client.request<PermissionsAnswer>(ControlRequest::permissions, limit); }).description(),
            "paused");
}

TEST(ControlClient, ALineOver16MiBFailsWithIO) {
  FakeDaemon daemon;
  const ControlClient client(daemon.socketPath().string());
  // Exactly 16 MiB is still read (and is no answer); one byte more is refused.
  daemon.script("status", FakeDaemonReply::answer(std::string(ControlClient::maximumLineLength, 'x')));
  // The newline that ends the line does not count towards the limit. The malformed error shows
  // that the line passed the size check and reached the parser, which rejects a run of x.
  EXPECT_EQ(requestFailure(client.socketPath()), ControlError::malformed("not a control answer"));
  daemon.script("status", FakeDaemonReply::answer(std::string(ControlClient::maximumLineLength + 1, 'x')));
  EXPECT_EQ(requestFailure(client.socketPath()), ControlError::io("a line longer than 16 MiB arrived"));
  daemon.script("status", FakeDaemonReply::bytes(std::string(ControlClient::maximumLineLength + 1, 'x')));
  // Without a newline the limit must still strike, so it cannot depend on finding the end of the
  // line first.
  EXPECT_EQ(requestFailure(client.socketPath()), ControlError::io("a line longer than 16 MiB arrived"));
}

TEST(ControlClient, NoSocketOrNobodyListeningIsNotRunning) {
  testsupport::TemporaryFolder folder;
  EXPECT_EQ(requestFailure((folder / "vabed.sock").string()), ControlError::notRunning());
  FakeDaemon::makeStaleSocket(folder / "stale.sock");
  // Makes sure the socket file is really there; otherwise the stale case would only repeat the
  // missing-file case above.
  ASSERT_TRUE(std::filesystem::exists(folder / "stale.sock"));
  const ControlError stale = requestFailure((folder / "stale.sock").string());
  EXPECT_EQ(stale, ControlError::notRunning());
  EXPECT_EQ(stale.description(), "vabed is not running");
  // A path through a plain file is another failure, with the system's text.
  folder.write("file", "");
  EXPECT_EQ(requestFailure((folder / "file" / "vabed.sock").string()), ControlError::io("Not a directory"));
}

// A path of exactly `size` bytes inside `folder`.
std::string pathOfSize(const std::filesystem::path& folder, std::size_t size, const std::string& fill = "s") {
  // Adds whole fills while they fit, then single "s" bytes. With 95 bytes left and a two-byte
  // fill, 47 fills take 94 and one "s" makes up the rest. The folder and its slash must be no
  // longer than the size, or the path comes back too long.
  std::string path = folder.string() + "/";
  while (path.size() + fill.size() <= size) path += fill;
  while (path.size() < size) path += "s";
  return path;
}

TEST(ControlClient, TheSocketPathHoldsAtMost103Bytes) {
  testsupport::TemporaryFolder folder;
  ASSERT_LT(folder.path().string().size(), 80u) << "the temporary folder's path leaves no room for the test";
  const std::string longest = pathOfSize(folder.path(), 103);
  ASSERT_EQ(longest.size(), 103u);
  {
    FakeDaemon daemon(longest);
    daemon.script("permissions", FakeDaemonReply::result({{"asking", false}}));
    EXPECT_EQ(ControlClient(longest).request<PermissionsAnswer>(ControlRequest::permissions, limit),
              PermissionsAnswer{false});
  }
  // Linux has room in sun_path for 107 bytes and a NUL, so there the refusal at 104 comes from the
  // client's own check, not from the system.
  const std::string tooLong = pathOfSize(folder.path(), 104);
  const ControlError error = requestFailure(tooLong);
  EXPECT_EQ(error, ControlError::io("socket path too long: " + tooLong));
  EXPECT_EQ(error.description(), "control socket: socket path too long: " + tooLong);
  // Bytes count, not characters: "é" is two.
  const std::string accented = pathOfSize(folder.path(), 104, "\xc3\xa9");
  // The folder is under 80 bytes, so at least 24 bytes remain and at least 12 of the fills go in.
  // The path then has at most 92 characters, and a check that counted characters would let it
  // through.
  ASSERT_EQ(accented.size(), 104u);
  EXPECT_EQ(requestFailure(accented), ControlError::io("socket path too long: " + accented));
}

TEST(ControlClient, PathsAndTimeLimitsThatCannotBeUsedAreRefusedFirst) {
  FakeDaemon daemon;
  const std::string path = daemon.socketPath().string();
  EXPECT_EQ(requestFailure(""), ControlError::io("the socket path is empty"));
  // A C string ends at the NUL, so a path passed on unchecked would be cut to the daemon's real
  // socket and would connect.
  EXPECT_EQ(requestFailure(path + std::string(1, '\0') + "x"), ControlError::io("the socket path holds a NUL byte"));
  const ControlError badLimit =
      ControlError::io("the time limit must be zero (no limit) or a positive number of seconds");
  // NaN fails every ordered comparison, so a plain "less than zero" test would miss it. 1e19 is
  // finite but exceeds the largest signed 64-bit integer, about 9.2e18.
  for (double timeout : {-1.0, -0.5, std::nan(""), std::numeric_limits<double>::infinity(), 1e19}) {
    EXPECT_EQ(requestFailure(path, timeout), badLimit) << timeout;
  }
  EXPECT_TRUE(daemon.requestLines().empty());
  // Zero is no limit at all.
  daemon.script("permissions", FakeDaemonReply::result({{"asking", true}}));
  EXPECT_EQ(ControlClient(path).request<PermissionsAnswer>(ControlRequest::permissions, 0), PermissionsAnswer{true});
}

// The fake takes the request and stays silent, so only the limit ends the wait. Zero means no
// limit, so a tiny limit rounded down to zero would hang here for good.
TEST(ControlClient, ADaemonThatNeverAnswersTimesOut) {
  FakeDaemon daemon;
  daemon.script("status", FakeDaemonReply::hang());
  const ControlError error = requestFailure(daemon.socketPath().string(), 0.2);
  EXPECT_EQ(error, ControlError::timedOut());
  EXPECT_EQ(error.description(), "vabed did not answer in time");
  // A limit below a microsecond is still a limit.
  EXPECT_EQ(requestFailure(daemon.socketPath().string(), 1e-9), ControlError::timedOut());
}

TEST(ControlClient, StoppingTheCallerEndsTheWait) {
  FakeDaemon daemon;
  daemon.script("status", FakeDaemonReply::hang());
  std::stop_source stop;
  std::thread stopper([&] {
    // Stop once the daemon holds the request, whenever that is.
    while (daemon.requestLines().empty()) std::this_thread::yield();
    stop.request_stop();
  });
  // With a limit of 0, only the stop token can end this wait. Cancellation arrives as its own
  // exception type, not as a ControlError, so failureOf would not catch it.
  EXPECT_THROW(ControlClient(daemon.socketPath().string()).answerLine(ControlRequest::status, 0, stop.get_token()),
               platform::CancellationError);
  stopper.join();
  // The token is already stopped here, so the call must also notice a stop that came before it
  // began.
  EXPECT_THROW(ControlClient(daemon.socketPath().string()).answerLine(ControlRequest::status, 0, stop.get_token()),
               platform::CancellationError);
}

TEST(ControlClient, WritingToAClosedPeerFailsWithoutASignal) {
  // SIGPIPE at its default would end this process.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  FakeDaemon daemon;
  daemon.refuseToRead();
  // A request far larger than the socket's buffer is still being written when the
  // daemon shuts its side.
  const ControlError error = requestFailure(daemon.socketPath().string(), limit,
                                            ControlRequest::browserShow(std::string(8 << 20, 's')));
  // The handler belongs to the whole process, so it is put back before the checks and before other
  // tests run.
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(error, ControlError::io("Broken pipe"));
  EXPECT_EQ(error.description(), "control socket: Broken pipe");
}

TEST(ControlClient, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  testsupport::TemporaryFolder folder;
  const std::string path = (folder / "vabed.sock").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy() writes no terminating NUL; the zeroed address supplies it.
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Two pipes order the processes. The byte on "ready" says that the child is listening, since an
  // earlier connect would find nobody there. The byte on "done" keeps the child alive until the
  // client has its answer.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  // The credentials a client sees are those of whoever called listen().
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on every path, so it never runs the parent's destructors, which
  // would include the temporary folder's, or the test framework's exit code.
  if (child == 0) {
    char byte = 0;
    // Raw calls: this thread is all the child has.
    if (::syscall(SYS_setgid, 65534) != 0 || ::syscall(SYS_setuid, 65534) != 0 || ::listen(listener, 4) != 0) ::_exit(1);
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    [[maybe_unused]] ssize_t ignored = ::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const ControlError error = requestFailure(path);
  // Releases the child from its read, so that waitpid can reap it.
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {listener, ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_EQ(error, ControlError::io("the program behind the socket runs as another user (uid 65534); not talking to it"));
}

}  // namespace
