// vabe-app's failures to reach a server, as a user meets them: the server is named
// (scheme, host and port) with the setting its address came from, and an address that
// cannot be right is reported as the setting to mend.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/service/Session.h"
#include "platform/fileprovider/FileProviderDomainRegistry.h"
#include "support/FakeDriveEndpoint.h"
#include "support/FakeService.h"
#include "support/FakeServiceApp.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

namespace {

using Called = testsupport::FakeServiceApp::Called;

// A port on 127.0.0.1 that nobody listens on: bound, then let go.
int unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

class ServerNaming : public testing::Test {
 protected:
  Called app(const std::vector<std::string>& arguments) { return vabeApp.run(arguments); }

  testsupport::FakeService service;
  testsupport::TemporaryFolder folder;
  testsupport::FakeServiceApp vabeApp{service, folder / "config", folder / "containers"};
  testsupport::ScopedEnvironment environment;  // after vabeApp: put back first
  const std::string nobody = "http://127.0.0.1:" + std::to_string(unusedPort());
};

TEST_F(ServerNaming, AServiceThatCannotBeReachedIsNamed) {
  ASSERT_EQ(app({"sign", "in"}).status, 0);
  environment.set("QM_API_URL", nobody);
  const Called on = app({"drive", "on"});
  EXPECT_EQ(on.status, 1);
  EXPECT_EQ(on.out, "Drive in Finder: off \u2014 Not working\n  ! could not connect to the server (" + nobody +
                        ", the service address from QM_API_URL)\n  [Try Again]\n");
}

// A refresh the user asked for says when it could not be done, as turning on does.
TEST_F(ServerNaming, ARefreshThatCannotReachTheServiceFailsNamingIt) {
  testsupport::FakeDriveEndpoint drive;
  auto served = testsupport::FakeServiceDrive::on(drive, {"docs"});
  served.ownBucket = "docs";
  service.serveDrive(std::move(served));
  ASSERT_EQ(app({"sign", "in"}).status, 0);
  ASSERT_EQ(app({"drive", "on"}).status, 0);
  const auto container = folder / "containers" / std::string(VabeKit::DriveDomainFiles::appGroup);
  const auto registry = platform::FileProviderDomainRegistry(container).file();
  const std::string registered = testsupport::TemporaryFolder::read(registry);

  environment.set("QM_API_URL", nobody);
  const Called refresh = app({"drive", "refresh"});
  EXPECT_EQ(refresh.status, 1);
  EXPECT_EQ(refresh.out, "Drive in Finder: on \u2014 Not working\n  ! could not connect to the server (" + nobody +
                             ", the service address from QM_API_URL)\n  [Try Again]\nOrganization: org_01ADA\n");
  EXPECT_EQ(testsupport::TemporaryFolder::read(registry), registered);
}

TEST_F(ServerNaming, ASignInServerThatCannotBeReachedIsNamed) {
  ASSERT_EQ(app({"sign", "in"}).status, 0);
  ASSERT_EQ(app({"config", "set", "origin", service.origin()}).status, 0);
  // A session that needs its refresh, from a sign-in server that has gone.
  auto session = *VabeKit::StoredSession::loadFrom(folder / "config/token.json");
  session.expiresAt = 0;
  session.saveTo(folder / "config/token.json");
  environment.set("QM_WORKOS_API_URL", nobody);
  const Called approve = app({"approve", "apr_1"});
  EXPECT_EQ(approve.status, 1);
  EXPECT_EQ(approve.err, "vabe-app: approve: could not connect to the server (" + nobody +
                             ", the sign-in address from QM_WORKOS_API_URL)\n");
}

TEST_F(ServerNaming, AnAddressThatIsNotHttpIsASettingToMend) {
  environment.set("QM_API_URL", "ftp://127.0.0.1/qm");
  const std::string says =
      "QM_API_URL is \"ftp://127.0.0.1/qm\", which is not an http or https URL: set QM_API_URL to an https address, "
      "or unset it for the built-in one\n";
  for (const auto& line : std::vector<std::vector<std::string>>{{"sign", "in"}, {"drive", "on"}, {"drive", "status"}}) {
    const Called called = app(line);
    EXPECT_EQ(called.status, 1);
    EXPECT_EQ(called.err, "vabe-app: " + line[0] + " " + line[1] + ": " + says);
  }
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
