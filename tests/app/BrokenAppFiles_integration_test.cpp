// vabe-app with its own files broken, as a user meets them: each message names the file
// and what to do, nothing is minted or written over on the way, and the command the
// message names mends the file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "VabeKit/domain/DriveDomain.h"
#include "platform/fileprovider/FileProviderDomainRegistry.h"
#include "support/FakeDriveEndpoint.h"
#include "support/FakeService.h"
#include "support/FakeServiceApp.h"
#include "support/TemporaryFolder.h"

namespace fs = std::filesystem;

namespace {

using Called = testsupport::FakeServiceApp::Called;

// Each test gets a fresh fake service and a private temporary folder. The configuration and the
// containers lie side by side under it, so a test can break or wipe one without the other.
class BrokenAppFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The drive has the one folder docs, a bucket that the endpoint below is set up with. It is
    // why a working registry holds exactly one domain, org_01ADA/docs.
    auto drive = testsupport::FakeServiceDrive::on(endpoint, {"docs"});
    drive.ownBucket = "docs";
    service.serveDrive(std::move(drive));
  }

  Called app(const std::vector<std::string>& arguments) { return vabeApp.run(arguments); }

  fs::path config() const { return folder / "config"; }
  fs::path container() const { return folder / "containers" / std::string(VabeKit::DriveDomainFiles::appGroup); }
  // The path comes from the registry class itself, so the tests break the very file that this
  // class reads.
  fs::path registry() const { return platform::FileProviderDomainRegistry(container()).file(); }
  // Gives no value, rather than an empty list, once turning off has set a broken registry aside.
  std::optional<std::vector<platform::FileProviderDomainEntry>> registered() const {
    return platform::FileProviderDomainRegistry(container()).domains();
  }

  // Signed in, with Drive in Finder on.
  void turnedOn() {
    // ASSERT_EQ needs a function that returns void, and a failure here leaves only turnedOn: the
    // test is marked failed, but its body goes on.
    ASSERT_EQ(app({"sign", "in"}).status, 0);
    const Called on = app({"drive", "on"});
    ASSERT_EQ(on.status, 0) << on.out << on.err;
  }

  // The members are built in this order. vabeApp takes the service and two paths under folder, so
  // it has to stay last.
  testsupport::FakeDriveEndpoint endpoint{[] {
    testsupport::FakeDriveSettings settings;
    settings.buckets = {"docs"};
    return settings;
  }()};
  testsupport::FakeService service;
  testsupport::TemporaryFolder folder;
  testsupport::FakeServiceApp vabeApp{service, folder / "config", folder / "containers"};
};

// The two ways a file can fail: notJSON opens but does not parse, aFolder cannot be read as a file
// at all.
enum class Breakage { notJSON, aFolder };

// Ends before the value, so no JSON parser can accept it. It is not empty, so a later comparison
// shows whether the app wrote over it.
constexpr char kHalfJSON[] = "{\"half\": ";

// Puts a broken thing where the file was, or would be: the parent folders are made first, so it
// also works before the app has written anything.
void breakFile(const fs::path& file, Breakage breakage) {
  fs::remove(file);
  fs::create_directories(file.parent_path());
  // The inner folder keeps the broken one from being empty. Removing it then fails with "Directory
  // not empty", and a test can look for the inner folder to see that nothing was touched.
  if (breakage == Breakage::aFolder) fs::create_directories(file / "inside");
  else std::ofstream(file) << kHalfJSON;
}

}  // namespace

TEST_F(BrokenAppFiles, EachBrokenFileIsNamedWithWhatToDo) {
  const std::string readTheSession = "The saved Quillmere session ";
  const std::string signInAgain = "Sign in again (vabe-app sign in) to replace it, or sign out (vabe-app sign out) to remove it.";
  const std::string settingsFile = "Vabe's settings file ";
  const std::string resetIt = "Reset Drive in Finder (vabe-app drive reset)";
  const std::string configFile = "The daemon's configuration file ";
  const std::string mendIt = "Mend it in a text editor, or move it aside to start again from the defaults.";
  const std::string registryFile = "The domain registry ";
  const std::string resetOrOff = "Reset Drive in Finder (vabe-app drive reset) or turn it off (vabe-app drive off)";
  // One broken file and one command that meets it. The expected message is put together from says,
  // the path, cause and remedy.
  struct Case {
    const char* name;
    std::function<fs::path()> file;
    Breakage breakage;
    std::vector<std::string> command;
    std::string says;    // before the file's path
    std::string cause;   // after "cannot be read: "
    std::string remedy;  // after the cause
  };
  const auto token = [this] { return config() / "token.json"; };
  const auto settings = [this] { return config() / "vabe-app.json"; };
  const auto daemonConfig = [this] { return config() / "vabe.json"; };
  const auto domains = [this] { return registry(); };
  // The cause follows from the breakage. A folder gives the system's words "Is a directory"; text
  // that does not parse gives "the text is not valid JSON", except for the registry, which says
  // "it is not JSON".
  const Case cases[] = {
      {"session shown", token, Breakage::notJSON, {"session"}, readTheSession, "the text is not valid JSON", signInAgain},
      {"session for Drive", token, Breakage::aFolder, {"drive", "on"}, readTheSession, "Is a directory", signInAgain},
      {"settings at turn-on", settings, Breakage::notJSON, {"drive", "on"}, settingsFile, "the text is not valid JSON", resetIt},
      {"settings at launch", settings, Breakage::aFolder, {"drive", "status"}, settingsFile, "Is a directory", resetIt},
      {"settings at turn-off", settings, Breakage::notJSON, {"drive", "off"}, settingsFile, "the text is not valid JSON", resetIt},
      {"daemon config read", daemonConfig, Breakage::notJSON, {"config", "get"}, configFile, "the text is not valid JSON", mendIt},
      {"daemon config set", daemonConfig, Breakage::aFolder, {"config", "set", "paused", "true"}, configFile, "Is a directory", mendIt},
      {"registry at turn-on", domains, Breakage::notJSON, {"drive", "on"}, registryFile, "it is not JSON", resetOrOff},
      {"registry at refresh", domains, Breakage::notJSON, {"drive", "refresh"}, registryFile, "it is not JSON", resetOrOff},
      {"registry at launch", domains, Breakage::aFolder, {"drive", "status"}, registryFile, "Is a directory", resetOrOff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Signed in, and on (so turning on again would mint: its key was revoked).
    fs::remove_all(config());
    // The containers go as well, or the registry broken by one case would still be there when
    // turnedOn runs for the next, and turning on would fail.
    fs::remove_all(folder / "containers");
    turnedOn();
    fs::remove(VabeKit::DriveDomainFiles(container(), "org_01ADA").config());
    // Counted after turnedOn, which mints a key itself. The service lives through the whole loop
    // and its list grows, so only a difference from this count means that the command minted.
    const auto minted = service.mintedKeys().size();
    const fs::path file = c.file();
    breakFile(file, c.breakage);

    const Called called = app(c.command);
    EXPECT_EQ(called.status, 1) << called.out << called.err;
    // For "daemon config set" this looks for "The daemon's configuration file .../vabe.json cannot
    // be read: Is a directory. Mend it in a text editor, ...". Both streams are searched together,
    // since drive commands report on the output and config commands on the error stream.
    EXPECT_NE((called.out + called.err).find(c.says + file.string() + " cannot be read: " + c.cause + ". " + c.remedy),
              std::string::npos)
        << called.out << called.err;
    EXPECT_EQ(called.out.find("In Finder"), std::string::npos) << called.out;  // never on with a broken file
    EXPECT_EQ(service.mintedKeys().size(), minted);
    // Left as it was.
    if (c.breakage == Breakage::aFolder) EXPECT_TRUE(fs::is_directory(file / "inside"));
    else EXPECT_EQ(testsupport::TemporaryFolder::read(file), kHalfJSON);
  }
}

// Signing out must work without reading the session, as it is one of the two remedies that the
// session's message names.
TEST_F(BrokenAppFiles, SignOutSaysItRemovedABrokenSession) {
  breakFile(config() / "token.json", Breakage::notJSON);
  const Called out = app({"sign", "out"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "Signed out: " + (config() / "token.json").string() + " is removed.\n");
  // The file is really gone: session reports no sign-in instead of a file that cannot be read.
  EXPECT_EQ(app({"session"}).out, "Not signed in.\n");
  // What cannot be removed is said plainly.
  breakFile(config() / "token.json", Breakage::aFolder);
  // The folder made by breakFile is not empty, so the removal fails and the system's reason is
  // passed on with status 1.
  const Called stuck = app({"sign", "out"});
  EXPECT_EQ(stuck.status, 1);
  EXPECT_EQ(stuck.err, "vabe-app: sign out: " + (config() / "token.json").string() +
                           " cannot be removed: Directory not empty. Move it away by hand.\n");
}

// Follows both remedies in turn on one installation, so the second has to cope with what the first
// left behind.
TEST_F(BrokenAppFiles, ABrokenRegistryIsMendedByResetOrOff) {
  turnedOn();
  breakFile(registry(), Breakage::notJSON);
  const Called on = app({"drive", "on"});
  ASSERT_EQ(on.status, 1);
  // The refusal has to name the command that is run next.
  ASSERT_NE(on.out.find("vabe-app drive reset"), std::string::npos) << on.out;

  // Reset: the broken file is kept beside, and the domains are registered anew.
  const Called reset = app({"drive", "reset"});
  EXPECT_EQ(reset.status, 0) << reset.out << reset.err;
  EXPECT_NE(reset.out.find("Drive in Finder: on \u2014 In Finder\n"), std::string::npos) << reset.out;
  EXPECT_NE(reset.out.find("Note: The domain registry " + registry().string() +
                           " could not be read (it is not JSON); it is set aside as " + registry().string() +
                           ".unreadable.\n"),
            std::string::npos)
      << reset.out;
  // The set-aside file holds the broken bytes unchanged, so what the user had is not lost.
  EXPECT_EQ(testsupport::TemporaryFolder::read(registry().string() + ".unreadable"), kHalfJSON);
  // One domain for the one bucket, under the organization's id and with the name Quillmere.
  EXPECT_EQ(registered(), (std::vector<platform::FileProviderDomainEntry>{{"org_01ADA/docs", "Quillmere"}}));
  EXPECT_EQ(app({"drive", "status"}).status, 0);

  // Off: set aside too (beside the earlier one), and Drive in Finder goes off.
  breakFile(registry(), Breakage::aFolder);
  const Called off = app({"drive", "off"});
  EXPECT_EQ(off.status, 0) << off.out << off.err;
  EXPECT_NE(off.out.find("Drive in Finder: off\n"), std::string::npos);
  // Reset already took the name ending in .unreadable, so this one gets -2 and the earlier copy is
  // not replaced.
  EXPECT_NE(off.out.find("it is set aside as " + registry().string() + ".unreadable-2."), std::string::npos) << off.out;
  EXPECT_EQ(registered(), std::nullopt);
  EXPECT_FALSE(fs::exists(VabeKit::DriveDomainFiles(container(), "org_01ADA").directory));
  // Covers the key from turning on and the one from reset: after turning off, none may still work.
  for (const auto& key : service.mintedKeys()) EXPECT_TRUE(key.revoked) << key.accessKeyId;
}

TEST_F(BrokenAppFiles, BrokenSettingsAreMendedByReset) {
  turnedOn();
  breakFile(config() / "vabe-app.json", Breakage::notJSON);
  const Called reset = app({"drive", "reset"});
  EXPECT_EQ(reset.status, 0) << reset.out << reset.err;
  EXPECT_NE(reset.out.find("Drive in Finder: on \u2014 In Finder\n"), std::string::npos) << reset.out;
  EXPECT_NE(reset.out.find("Note: Vabe's settings file " + (config() / "vabe-app.json").string() +
                           " could not be read (the text is not valid JSON); it is set aside as " +
                           (config() / "vabe-app.json").string() + ".unreadable."),
            std::string::npos)
      << reset.out;
  // The organization is known again after reset, though the settings it started from could not be
  // read.
  EXPECT_NE(app({"drive", "status"}).out.find("Organization: org_01ADA\n"), std::string::npos);
  // The key of the folder reset gave up is revoked; the new one is in use.
  ASSERT_EQ(service.mintedKeys().size(), 2u);
  // The keys are listed in the order they were minted: the first comes from turnedOn, the second
  // from reset.
  EXPECT_TRUE(service.mintedKeys().at(0).revoked);
  EXPECT_FALSE(service.mintedKeys().at(1).revoked);
}
