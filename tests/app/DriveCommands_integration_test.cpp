// Drive in Finder end to end, as a user does it: vabe-app signs in and turns Drive in
// Finder on over the fake service, vabe-drive-host lists and writes through the
// extension over the fake Drive endpoint, vabe-app turns it off, and the Drive refuses
// the old key.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/client/DriveS3Error.h"
#include "VabeKit/client/URLSessionDriveTransport.h"
#include "VabeKit/domain/DriveCredentialStore.h"
#include "VabeKit/domain/DriveDomain.h"
#include "host/HostCommand.h"
#include "platform/fileprovider/FileProviderDomainRegistry.h"
#include "support/FakeServiceApp.h"
#include "support/FakeDriveEndpoint.h"
#include "support/FakeService.h"
#include "support/ScopedUmask.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
namespace fs = std::filesystem;

namespace {

using Called = testsupport::FakeServiceApp::Called;

// Both programs run inside the test process and meet through the container folder and the fake
// endpoint: `app` writes the domains and key files there, and `host` reads them back.
class DriveInFinder : public ::testing::Test {
 protected:
  // The service grants docs and team, while the endpoint also has a bucket named elsewhere, which
  // stays out of the key's reach. The own bucket decides the names: docs becomes plain
  // "Quillmere", and team becomes "Quillmere (team)".
  void SetUp() override {
    auto drive = testsupport::FakeServiceDrive::on(endpoint, {"docs", "team"});
    drive.ownBucket = "docs";
    service.serveDrive(std::move(drive));
  }

  Called app(const std::vector<std::string>& arguments) { return vabeApp.run(arguments); }

  // Takes its arguments by value because it puts the containers option in front of them, ahead of
  // the command word.
  Called host(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--containers", (folder / "containers").string()});
    std::ostringstream out, err;
    const int status = host::runHostCommand(arguments, out, err);
    return {status, out.str(), err.str()};
  }

  fs::path container() const { return folder / "containers" / std::string(DriveDomainFiles::appGroup); }
  DriveDomainFiles files() const { return DriveDomainFiles(container(), "org_01ADA"); }

  // The lambda is called on the spot, since a member initialiser has no room for statements that
  // fill in the settings.
  testsupport::FakeDriveEndpoint endpoint{[] {
    testsupport::FakeDriveSettings settings;
    settings.buckets = {"docs", "team", "elsewhere"};
    return settings;
  }()};
  testsupport::FakeService service;
  testsupport::TemporaryFolder folder;
  // Has to stay below `service` and `folder`: members are initialised in declaration order, and
  // this one uses both.
  testsupport::FakeServiceApp vabeApp{service, folder / "config", folder / "containers"};
};

}  // namespace

// The steps build on each other: signing in comes before turning on, the host needs the domains
// that registers, and the last check needs the key read while Drive was still on.
TEST_F(DriveInFinder, OnUseOffAndTheOldKeyRefused) {
  // With a umask of 0 nothing is masked away, so the 0600 modes checked below come from the code
  // that creates the files and not from the environment.
  testsupport::ScopedUmask loose(0);
  const Called before = app({"drive", "status"});
  EXPECT_EQ(before.out, "Drive in Finder: off\n  Sign in to Quillmere to see your Drive in Finder.\n  [Sign In\u2026]\n");
  ASSERT_EQ(app({"sign", "in"}).status, 0);

  const Called on = app({"drive", "on"});
  ASSERT_EQ(on.status, 0) << on.out << on.err;
  EXPECT_EQ(on.out, "Drive in Finder: on \u2014 In Finder\n  [Show in Finder]\nOrganization: org_01ADA\n");

  // One domain per bucket the key reaches, named as Finder shows them.
  const auto registered = platform::FileProviderDomainRegistry(container()).domains();
  ASSERT_TRUE(registered);
  EXPECT_EQ(*registered, (std::vector<platform::FileProviderDomainEntry>{{"org_01ADA/docs", "Quillmere"},
                                                                         {"org_01ADA/team", "Quillmere (team)"}}));
  EXPECT_EQ(testsupport::modeOf(platform::FileProviderDomainRegistry(container()).file()), 0600u);
  // The container files of the minted key, owner-only.
  const auto config = DriveDomainConfig::loadFrom(files().config());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->actsAs, "user_01ADA");
  EXPECT_EQ(config->endpoint, endpoint.endpoint());
  // This copy in memory outlives the files and is what the end of the test uses once `drive off`
  // has deleted them. Its id must equal the one in the config, as the two files describe one key.
  const auto key = DriveFileCredentialStore(container()).load("org_01ADA");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->accessKeyId, config->accessKeyId);
  EXPECT_EQ(testsupport::modeOf(files().config()), 0600u);
  EXPECT_EQ(testsupport::modeOf(files().credential()), 0600u);
  // `rfind` with position 0 can match only at the start, so this is a prefix test; the rest of the
  // label is left open.
  EXPECT_EQ(service.mintedKeys().at(0).label.rfind("Quillmere Vabe: Drive in Finder on ", 0), 0u);

  // The host finds the registered domains; with two it needs to be told which.
  EXPECT_EQ(host({"domains"}).out, "org_01ADA/docs\tQuillmere\norg_01ADA/team\tQuillmere (team)\n");
  const Called which = host({"list"});
  EXPECT_EQ(which.status, 1);
  EXPECT_NE(which.err.find("several domains are registered; name one with --domain: org_01ADA/docs, org_01ADA/team"),
            std::string::npos);
  // The bucket exists on the endpoint, but no domain is registered for it, so naming it fails.
  EXPECT_EQ(host({"--domain", "org_01ADA/elsewhere", "list"}).status, 1);

  // List and write through the extension with the minted key.
  endpoint.putObject("hello.txt", "hello\n", {.bucket = "docs"});
  const Called listed = host({"--domain", "org_01ADA/docs", "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("hello.txt"), std::string::npos);
  const auto local = folder.write("notes.txt", "plans\n");
  const Called put = host({"--domain", "org_01ADA/team", "put", local.string(), "inbox/notes.txt"});
  EXPECT_EQ(put.status, 0) << put.err;
  // Looking in team shows that `--domain` chose the bucket; the listing above went to docs.
  ASSERT_TRUE(endpoint.object("inbox/notes.txt", "team"));
  EXPECT_EQ(endpoint.object("inbox/notes.txt", "team")->content, "plans\n");
  EXPECT_TRUE(fs::exists(files().state("team")));

  // Off: the domains, the key and the files go.
  const Called off = app({"drive", "off"});
  EXPECT_EQ(off.status, 0) << off.out << off.err;
  EXPECT_EQ(off.out, "Drive in Finder: off\n");
  // Comparing with an empty vector also demands that the registry could be read; an empty optional
  // would not be equal.
  EXPECT_EQ(platform::FileProviderDomainRegistry(container()).domains(), std::vector<platform::FileProviderDomainEntry>{});
  EXPECT_FALSE(fs::exists(files().directory));
  EXPECT_TRUE(service.mintedKeys().at(0).revoked);
  EXPECT_NE(host({"list"}).err.find("no domain is registered"), std::string::npos);

  // The Drive refuses the old key from now on.
  const DriveS3Client client(DriveS3Config(*platform::URL::make(endpoint.endpoint()), *key, "", "auto"),
                             std::make_shared<URLSessionDriveTransport>(), std::make_shared<DriveChangesJSON>(), 1 << 20);
  // The client holds the key saved earlier, so the refusal comes from the endpoint and not from a
  // missing file. Checking the kind tells a revoked key apart from, say, a failed connection.
  try {
    client.listBuckets({});
    FAIL() << "the old key still lists buckets";
  } catch (const DriveS3Error& error) {
    EXPECT_EQ(error.kind(), DriveS3Error::Kind::unauthorized);
  }
}

// Follows one installation from a failed start through a narrowed key to a reset. The failed
// attempt must leave nothing behind: after signing in, `refresh` reports plain off, without the
// earlier error.
TEST_F(DriveInFinder, WithoutSignInTurningOnFailsPlainly) {
  const Called on = app({"drive", "on"});
  EXPECT_EQ(on.status, 1);
  EXPECT_EQ(on.out,
            "Drive in Finder: off \u2014 Not working\n  ! You are not signed in to Quillmere; sign in first (vabe-app sign "
            "in).\n  [Sign In\u2026]\n");
  ASSERT_EQ(app({"sign", "in"}).status, 0);
  EXPECT_EQ(app({"drive", "refresh"}).out, "Drive in Finder: off\n");
  EXPECT_EQ(app({"drive", "on"}).status, 0);
  // A bucket the key no longer reaches: refresh drops its domain and its state database.
  std::ofstream(files().state("team")) << "x";
  // From here on the service grants docs alone. The lambda runs at once and only serves to set the
  // own bucket before the drive is handed over.
  service.serveDrive([&] {
    auto drive = testsupport::FakeServiceDrive::on(endpoint, {"docs"});
    drive.ownBucket = "docs";
    return drive;
  }());
  auto config = DriveDomainConfig::loadFrom(files().config());
  // Adds the minted id and secret again with docs as their only bucket. The key files in the
  // container stay valid while the key's reach shrinks, which is the difference `refresh` has to
  // notice.
  endpoint.addKey({config->accessKeyId, DriveFileCredentialStore(container()).load("org_01ADA")->secretAccessKey, {"docs"}});
  const Called refreshed = app({"drive", "refresh"});
  EXPECT_EQ(refreshed.status, 0);
  EXPECT_EQ(platform::FileProviderDomainRegistry(container()).domains(),
            (std::vector<platform::FileProviderDomainEntry>{{"org_01ADA/docs", "Quillmere"}}));
  // The file written by hand above stands in for team's database. It has to go with the domain,
  // while docs stays registered and the status stays on.
  EXPECT_FALSE(fs::exists(files().state("team")));
  EXPECT_EQ(app({"drive", "status"}).out, "Drive in Finder: on \u2014 In Finder\n  [Show in Finder]\nOrganization: org_01ADA\n");
  EXPECT_EQ(app({"drive", "reset"}).status, 0);
  // One key comes from `on` and one from `reset`; the attempt without a session and both refreshes
  // minted none. The first key is revoked once the reset has replaced it.
  EXPECT_EQ(service.mintedKeys().size(), 2u);
  EXPECT_TRUE(service.mintedKeys().at(0).revoked);
}
