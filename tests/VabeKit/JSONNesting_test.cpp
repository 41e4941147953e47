// Every reader of JSON from outside (files, answers, socket lines, tokens) takes a
// document nested as deeply as the limit allows, and refuses one level more, and
// far more, with its own error or its own "unreadable", without crashing.
#include <gtest/gtest.h>

#include <functional>

#include "VabeKit/Base64.h"
#include "VabeKit/JSONShape.h"
#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/daemon/Approvals.h"
#include "VabeKit/daemon/ControlProtocol.h"
#include "VabeKit/daemon/ControlProtocolEvents.h"
#include "VabeKit/daemon/ControlProtocolStatus.h"
#include "VabeKit/daemon/VabeConfigFile.h"
#include "VabeKit/domain/DriveCredentialStore.h"
#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/finder/DriveFinderKeys.h"
#include "VabeKit/service/Graph.h"
#include "VabeKit/service/HeldWrite.h"
#include "VabeKit/service/Session.h"
#include "VabeKit/service/SessionWorkOS.h"
#include "VabeKit/sync/DriveSyncAnchor.h"
#include "app/AppFiles.h"
#include "app/AppSettings.h"
#include "host/HostState.h"
#include "platform/fileprovider/FileProviderDomainRegistry.h"
#include "platform/foundation/JSONSerialization.h"
#include "support/AppCommandRun.h"
#include "support/DaemonStatusSamples.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

namespace VabeKit {
namespace {

using nlohmann::json;
constexpr std::size_t limit = platform::JSONSerialization::maxDepth;

enum class Outcome { read, refused };
void PrintTo(Outcome outcome, std::ostream* out) { *out << (outcome == Outcome::read ? "read" : "refused"); }

// `levels` arrays, one inside another.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

Data bytes(const std::string& text) { return Data(text.begin(), text.end()); }

// A reader, the document it reads with a deep value at "@" (the value's text
// replaces the quoted "@"), how many arrays and objects lie around that value,
// and what the reader made of a document.
struct Reader {
  const char* name;
  std::string document;
  std::size_t around;
  std::function<Outcome(const std::string& text, const testsupport::TemporaryFolder& folder)> read;
};

std::string withDeepValue(const std::string& document, const std::string& value) {
  const auto at = document.find("\"@\"");
  EXPECT_NE(at, std::string::npos);
  return document.substr(0, at) + value + document.substr(at + 3);
}

// What a strict reader made of the text: read, refused as too deep with `tooDeep`
// telling its own error apart, or a test failure for anything else.
template <class Failure>
Outcome strictly(const std::function<void()>& read, const std::function<bool(const Failure&)>& tooDeep) {
  try {
    read();
    return Outcome::read;
  } catch (const Failure& failure) {
    EXPECT_TRUE(tooDeep(failure)) << failure.what();
    return Outcome::refused;
  }
}

bool shapeTooDeep(const JSONShapeError& error) { return error.kind() == JSONShapeError::Kind::tooDeep; }

std::string statusAnswerWithDeepLink() {
  json status = testsupport::DaemonStatusSamples::minimal();
  status["link"]["x"] = "@";
  return json{{"ok", true}, {"result", status}}.dump();
}

std::vector<Reader> readers() {
  using testsupport::TemporaryFolder;
  return {
      {"vabe.json", R"({"x":"@"})", 1,
       [](const std::string& text, const TemporaryFolder&) {
         return strictly<JSONShapeError>([&] { (void)VabeConfigFile::make(bytes(text)); }, shapeTooDeep);
       }},
      {"token.json", R"({"access":"a","refresh":"r","expiresAt":1,"x":"@"})", 1,
       [](const std::string& text, const TemporaryFolder& folder) {
         return strictly<JSONShapeError>([&] { (void)StoredSession::loadFrom(folder.write("token.json", text)); },
                                         shapeTooDeep);
       }},
      {"token answer", R"({"access_token":"a","refresh_token":"r","user":{"x":"@"}})", 2,
       [](const std::string& text, const TemporaryFolder&) {
         return strictly<JSONShapeError>([&] { (void)TokenResponse::fromJSON(parseJSON(text)); }, shapeTooDeep);
       }},
      {"vabe-app.json", R"({"driveOrgId":"o","x":"@"})", 1,
       [](const std::string& text, const TemporaryFolder& folder) {
         const app::AppSettings settings(folder.write("vabe-app.json", text));
         return strictly<app::AppFileError>([&] { EXPECT_EQ(settings.driveOrgId(), "o"); },
                                            [](const app::AppFileError& error) {
                                              return error.cause() == "the JSON is nested more than 512 levels deep";
                                            });
       }},
      {"domain registry", R"({"domains":[],"x":"@"})", 1,
       [](const std::string& text, const TemporaryFolder& folder) {
         folder.write("Library/File Provider/domains.json", text);
         return strictly<platform::FileProviderDomainRegistryError>(
             [&] { (void)platform::FileProviderDomainRegistry(folder.path()).domains(); },
             [](const platform::FileProviderDomainRegistryError& error) {
               return error.cause() == "its JSON is nested too deeply";
             });
       }},
      {"domain.json", R"({"endpoint":"https://drive.example","orgId":"o","accessKeyId":"k","x":"@"})", 1,
       [](const std::string& text, const TemporaryFolder& folder) {
         const auto file = folder.write("domain.json", text);
         return strictly<DriveDomainDataError>(
             [&] { EXPECT_EQ(DriveDomainConfig::loadFrom(file)->orgId, "o"); },
             [&](const DriveDomainDataError& error) {
               return error.kind() == DriveDomainDataError::Kind::tooDeep &&
                      std::string(error.what()) ==
                          "Cannot read \"" + file.string() + "\": its JSON is nested more than 512 levels deep.";
             });
       }},
      {"credential.json", R"({"accessKeyId":"k","secretAccessKey":"s","x":"@"})", 1,
       [](const std::string& text, const TemporaryFolder& folder) {
         const DriveFileCredentialStore store(folder.path());
         folder.write(std::filesystem::relative(DriveDomainFiles(folder.path(), "o").credential(), folder.path()).string(),
                      text);
         return strictly<DriveDomainDataError>(
             [&] { EXPECT_EQ(store.load("o")->accessKeyId, "k"); },
             [](const DriveDomainDataError& error) { return error.kind() == DriveDomainDataError::Kind::tooDeep; });
       }},
      {"GraphQL answer", R"({"data":{"f":{"x":"@"}}})", 3,
       [](const std::string& text, const TemporaryFolder&) {
         return Graph::answer("f", 200, bytes(text)).object ? Outcome::read : Outcome::refused;
       }},
      {"Drive key tool answer", R"({"result":{"structuredContent":{"x":"@"}}})", 3,
       [](const std::string& text, const TemporaryFolder&) {
         const auto read = DriveKeyAnswer::result(200, "application/json", bytes(text));
         return std::holds_alternative<json>(read) ? Outcome::read : Outcome::refused;
       }},
      {"held write's wait answer", R"({"result":{"content":[{"type":"text","text":"done"}],"x":"@"}})", 2,
       [](const std::string& text, const TemporaryFolder&) {
         const auto step = HeldWrite::read(200, "application/json", bytes(text));
         return step.kind == HeldWrite::Step::Kind::done ? Outcome::read : Outcome::refused;
       }},
      {"personal organization answer",
       R"({"data":{"provisionPersonalOrganization":{"__typename":"ProvisionPersonalOrganizationSuccess",)"
       R"("organizationId":"o","x":"@"}}})",
       3,
       [](const std::string& text, const TemporaryFolder&) {
         return PersonalOrganization::read(bytes(text)) == PersonalOrganization::Answer::organization("o")
                    ? Outcome::read
                    : Outcome::refused;
       }},
      {"change feed page", R"({"changes":[],"next":3,"x":"@"})", 1,
       [](const std::string& text, const TemporaryFolder&) {
         return DriveChangesJSON().decode(200, "application/json", bytes(text), 0) ? Outcome::read : Outcome::refused;
       }},
      {"status answer", statusAnswerWithDeepLink(), 3,
       [](const std::string& text, const TemporaryFolder&) {
         return strictly<ControlError>([&] { (void)decodeControlAnswer<DaemonStatus>(text); },
                                       [](const ControlError& error) {
                                         return error == ControlError::malformed("not a control answer");
                                       });
       }},
      {"event line",
       R"({"event":"approval","card":{"approvalId":"a","tool":"t","expiresAt":"2026-01-01T00:00:00Z","x":"@"}})", 2,
       [](const std::string& text, const TemporaryFolder&) {
         const auto event = ControlEvent::decode(text);
         return event && event->kind() == ControlEvent::Kind::approval ? Outcome::read : Outcome::refused;
       }},
      {"notification's card", R"({"approvalId":"a","tool":"t","expiresAt":"2026-01-01T00:00:00Z","x":"@"})", 1,
       [](const std::string& text, const TemporaryFolder&) {
         const json userInfo{{std::string(ApprovalNotification::cardKey), text}};
         return ApprovalNotification::cardFromUserInfo(userInfo) ? Outcome::read : Outcome::refused;
       }},
      {"sync anchor", R"({"epoch":"e","mode":"feed","position":1,"x":"@"})", 1,
       [](const std::string& text, const TemporaryFolder&) {
         return DriveSyncAnchor::make(bytes(text)) ? Outcome::read : Outcome::refused;
       }},
      {"host state", R"({"anchor":"a","x":"@"})", 1,
       [](const std::string& text, const TemporaryFolder& folder) {
         return host::HostState::loadFrom(folder.write("host-state.json", text)).anchor ? Outcome::read
                                                                                         : Outcome::refused;
       }},
      {"token's claims", R"({"sub":"user_1","x":"@"})", 1,
       [](const std::string& text, const TemporaryFolder&) {
         return StoredSession::subjectOf("e30." + base64url(text) + ".sig") ? Outcome::read : Outcome::refused;
       }},
  };
}

TEST(JSONNesting, EveryReaderTakesTheLimitAndRefusesMore) {
  const struct {
    std::size_t depth;
    Outcome outcome;
  } depths[] = {{limit, Outcome::read}, {limit + 1, Outcome::refused}, {1'000'000, Outcome::refused}};
  for (const Reader& reader : readers()) {
    for (const auto& depth : depths) {
      SCOPED_TRACE(std::string(reader.name) + " nested " + std::to_string(depth.depth) + " deep");
      testsupport::TemporaryFolder folder;
      const std::string text = withDeepValue(reader.document, nested(depth.depth - reader.around));
      EXPECT_EQ(reader.read(text, folder), depth.outcome);
    }
  }
}

// vabe-app edits vabe.json as the user asks: a file nested as deeply as the limit
// allows keeps its nesting; a deeper one is refused and stays as it was.
TEST(JSONNesting, AConfigEditNeverWritesWhatCannotBeReadBack) {
  testsupport::TemporaryFolder home;
  testsupport::ScopedEnvironment environment;
  environment.set("QM_CONFIG_DIR", std::nullopt);
  environment.set("HOME", home.path().string());
  const auto file = home / "cfg/vabe.json";
  const auto entries = [&] {
    return std::distance(std::filesystem::directory_iterator(home / "cfg"), std::filesystem::directory_iterator());
  };

  const struct {
    std::size_t depth;
    bool edited;
  } cases[] = {{limit, true}, {limit + 1, false}, {100'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const std::string deep = nested(c.depth - 1);
    const std::string before = "{\"unknown\":" + deep + "}";
    home.write("cfg/vabe.json", before);
    const auto run = testsupport::runAppCommandLine(
        {"--config-dir", (home / "cfg").string(), "config", "set", "paused", "true"});
    if (c.edited) {
      EXPECT_EQ(run.status, 0) << run.err;
      const auto after = VabeConfigFile::loadFrom(file);
      EXPECT_TRUE(after.paused());
      EXPECT_EQ(after.json["unknown"], json::parse(deep));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find("nested more than 512 levels deep"), std::string::npos) << run.err;
      EXPECT_EQ(testsupport::TemporaryFolder::read(file), before);
    }
    EXPECT_EQ(entries(), 1);
  }

  // Nor is a value nested past the limit in memory ever written.
  const std::string before = testsupport::TemporaryFolder::read(file);
  json deep = json::array();
  for (std::size_t level = 1; level < limit; ++level) deep = json::array({std::move(deep)});
  VabeConfigFile config;
  config.json["unknown"] = std::move(deep);
  EXPECT_THROW(config.writeTo(file), platform::JSONSerialization::WriteError);
  EXPECT_EQ(testsupport::TemporaryFolder::read(file), before);
  EXPECT_EQ(entries(), 1);
}

}  // namespace
}  // namespace VabeKit
