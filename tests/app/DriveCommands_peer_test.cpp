// Drive in Finder over s3rver, a real S3 server: a key that reaches three buckets gives
// three domains, and when a bucket goes, its domain and its state database go too.
#include <gtest/gtest.h>

#include <fstream>

#include "VabeKit/domain/DriveDomain.h"
#include "platform/fileprovider/FileProviderDomainRegistry.h"
#include "support/ChildProcess.h"
#include "support/FakeServiceApp.h"
#include "support/FakeService.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"

namespace fs = std::filesystem;
using platform::FileProviderDomainEntry;

namespace {

// The fixture starts s3rver with three buckets and has the fake service hand out that server's
// address and key, so sign-in is faked while the bucket requests meet a real S3 server. The test
// turns Drive on, deletes one bucket with aws behind the app's back, then refreshes. It judges the
// outcome by what lies in the app-group container: the registered domains and the state files. The
// server has to be up before the drive is described, because its address holds the port.
fs::path s3rverScript() { return testsupport::sourceDirectory() / "build/peers/node_modules/s3rver/bin/s3rver.js"; }

class DriveOverS3rver : public ::testing::Test {
 protected:
  // A skip here returns at once with server and vabeApp still null; googletest then leaves the
  // test body out, so nothing dereferences them.
  void SetUp() override {
    if (!fs::exists(s3rverScript())) GTEST_SKIP() << "s3rver is not installed at " << s3rverScript() << " (tools/setup.d/s3rver.sh)";
    if (!fs::exists("/usr/bin/aws")) GTEST_SKIP() << "awscli is not installed";
    fs::create_directories(folder / "s3rver");
    // Port 0 lets the system pick a free port, so a run cannot collide with another server;
    // origin() asks for the chosen one.
    server = std::make_unique<testsupport::ServerProcess>(
        std::vector<std::string>{"/usr/bin/node", "--openssl-legacy-provider", s3rverScript().string(), "-s", "-d",
                                 (folder / "s3rver").string(), "-a", "127.0.0.1", "-p", "0", "--configure-bucket", "alpha",
                                 "--configure-bucket", "beta", "--configure-bucket", "gamma"},
        "listening on 127.0.0.1:");
    // s3rver knows one key: every mint hands it out.
    testsupport::FakeServiceDrive drive;
    drive.endpoint = origin();
    drive.mintKey = [] { return std::pair<std::string, std::string>{"S3RVER", "S3RVER"}; };
    // The own bucket's domain carries the plain name "Quillmere"; the others add their bucket, as
    // in "Quillmere (alpha)".
    drive.ownBucket = "beta";
    service.serveDrive(drive);
    vabeApp = std::make_unique<testsupport::FakeServiceApp>(service, folder / "config", folder / "containers");
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server->port()); }

  void app(const std::vector<std::string>& arguments) {
    const auto called = vabeApp->run(arguments);
    EXPECT_EQ(called.status, 0) << called.out << called.err;
  }

  fs::path container() const { return folder / "containers" / std::string(VabeKit::DriveDomainFiles::appGroup); }

  // Members are destroyed in reverse order, so the folder outlives the server that keeps its
  // buckets in it.
  testsupport::TemporaryFolder folder;
  std::unique_ptr<testsupport::ServerProcess> server;
  testsupport::FakeService service;
  std::unique_ptr<testsupport::FakeServiceApp> vabeApp;
};

}  // namespace

TEST_F(DriveOverS3rver, ThreeBucketsThreeDomainsAndABucketThatGoes) {
  app({"sign", "in"});
  app({"drive", "on"});
  const platform::FileProviderDomainRegistry registry(container());
  EXPECT_EQ(registry.domains(), (std::vector<FileProviderDomainEntry>{{"org_01ADA/alpha", "Quillmere (alpha)"},
                                                                      {"org_01ADA/beta", "Quillmere"},
                                                                      {"org_01ADA/gamma", "Quillmere (gamma)"}}));

  const VabeKit::DriveDomainFiles files(container(), "org_01ADA");
  std::ofstream(files.state("gamma")) << "a state database";
  std::ofstream(files.state("gamma").string() + "-wal") << "its log";
  // aws reads its settings from an empty file of the test's own, never a system file.
  const fs::path awsSettings = folder.write("aws-settings", "");
  const auto removed = testsupport::runProgram(
      {"/usr/bin/env", "AWS_ACCESS_KEY_ID=S3RVER", "AWS_SECRET_ACCESS_KEY=S3RVER", "AWS_DEFAULT_REGION=us-east-1",
       "AWS_CONFIG_FILE=" + awsSettings.string(), "AWS_SHARED_CREDENTIALS_FILE=" + awsSettings.string(),
       "AWS_EC2_METADATA_DISABLED=true", "/usr/bin/aws",
       "--endpoint-url", origin(), "s3api", "delete-bucket", "--bucket", "gamma"},
      "");
  // Without the deletion the checks below would mean nothing, so a failure ends the test here.
  ASSERT_EQ(removed.exitCode, 0) << removed.errors;

  app({"drive", "refresh"});
  EXPECT_EQ(registry.domains(), (std::vector<FileProviderDomainEntry>{{"org_01ADA/alpha", "Quillmere (alpha)"},
                                                                      {"org_01ADA/beta", "Quillmere"}}));
  EXPECT_FALSE(fs::exists(files.state("gamma")));
  EXPECT_FALSE(fs::exists(files.state("gamma").string() + "-wal"));
  // The configuration stays, since alpha and beta are still registered for the organization.
  EXPECT_TRUE(fs::exists(files.config()));
}
