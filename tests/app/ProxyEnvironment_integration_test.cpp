// With a proxy named in the environment, as many machines have one: the app's requests to
// this machine (sign-in's token exchange, an approval, the Drive) go straight to their
// servers, and a request elsewhere reaches the proxy only as a tunnel, so the proxy never
// sees a token. The proxy is a listener on 127.0.0.1 that records what reaches it.
//
// The environment is the whole process's: it is set once, before any test or server
// starts, and holds for every test of this program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/client/URLSessionDriveTransport.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"
#include "support/DaemonStatusSamples.h"
#include "support/FakeDaemon.h"
#include "support/FakeDriveEndpoint.h"
#include "support/FakeService.h"
#include "support/FakeServiceApp.h"
#include "support/FakeServiceApprovals.h"
#include "support/TemporaryFolder.h"

namespace {

// Takes connections on 127.0.0.1, keeps the request head each one sends, and refuses it.
class ProxyListener {
 public:
  ProxyListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::system_error(errno, std::generic_category(), "listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ProxyListener() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the pending accept
    thread_.join();
    ::close(fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request head of each connection so far, in order.
  std::vector<std::string> heads() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return heads_;
  }

 private:
  void serve() {
    while (true) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::string head;
      char chunk[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        head.append(chunk, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard<std::mutex> guard(mutex_);
        heads_.push_back(head);
      }
      const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(client, refusal.data(), refusal.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

ProxyListener* proxy = nullptr;

class ProxyInTheEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    proxy = new ProxyListener;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::setenv(name, proxy->url().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
  }
  void TearDown() override {
    delete proxy;
    proxy = nullptr;
  }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new ProxyInTheEnvironment);

TEST(ProxyEnvironment, SignInAndAnApprovalGoStraightToTheLoopbackService) {
  const auto before = proxy->heads().size();
  testsupport::FakeService service;
  testsupport::FakeApprovals approvals{service};
  approvals.add("apr_1");
  testsupport::FakeDaemon daemon;
  nlohmann::json status = testsupport::DaemonStatusSamples::full();
  status["origin"] = service.origin();
  daemon.script("status", testsupport::FakeDaemonReply::result(status));
  testsupport::FakeServiceApp app{service, daemon.socketPath().parent_path()};

  const auto signedIn = app.run({"sign", "in"});
  ASSERT_EQ(signedIn.status, 0) << signedIn.err;
  EXPECT_EQ(service.requestsTo("/user_management/authenticate").size(), 1u);  // the token exchange
  const auto approved = app.run({"approve", "apr_1"});
  EXPECT_EQ(approved.status, 0) << approved.err;
  EXPECT_EQ(approvals.status("apr_1"), "APPROVED");

  EXPECT_EQ(proxy->heads().size(), before);
}

TEST(ProxyEnvironment, DriveRequestsGoStraightToTheLoopbackEndpoint) {
  const auto before = proxy->heads().size();
  testsupport::FakeDriveEndpoint drive;
  testsupport::TemporaryFolder folder;
  drive.putObject("notes.txt", "hello");
  const VabeKit::DriveS3Client client(
      VabeKit::DriveS3Config(*platform::URL::make(drive.endpoint()), drive.credentials(), drive.bucket(), "auto"),
      std::make_shared<VabeKit::URLSessionDriveTransport>(), std::make_shared<VabeKit::DriveChangesJSON>(),
      64 * 1024);

  EXPECT_EQ(client.listWhole("", std::nullopt, {}).objects.size(), 1u);
  client.get("notes.txt", folder.path() / "notes.txt", {});
  EXPECT_EQ(testsupport::TemporaryFolder::read(folder.path() / "notes.txt"), "hello");

  EXPECT_EQ(proxy->heads().size(), before);
}

// Elsewhere over https the proxy is asked for a tunnel to host and port, and learns nothing more.
TEST(ProxyEnvironment, HttpsElsewhereReachesTheProxyOnlyAsATunnel) {
  const auto before = proxy->heads().size();
  platform::URLSession session;
  platform::URLRequest request(*platform::URL::make("https://drive.example.invalid/docs/notes.txt?x-id=GetObject"));
  request.setValue("Bearer secret-token", "Authorization");
  EXPECT_THROW(session.data(request, [](long, std::span<const std::uint8_t>) { return true; }, {}), platform::URLError);

  const auto heads = proxy->heads();
  ASSERT_EQ(heads.size(), before + 1);
  const std::string& head = heads.back();
  EXPECT_TRUE(head.starts_with("CONNECT drive.example.invalid:443 HTTP/1.1\r\n")) << head;
  for (const char* secret : {"secret-token", "Authorization", "notes.txt", "GetObject"})
    EXPECT_EQ(head.find(secret), std::string::npos) << secret;
}

}  // namespace
