/*
 * Checks how a Mac is registered as a device: its name becomes a slug, a GraphQL request is built,
 * and the answer is read as either a Registered or a Failure. When a slug is taken, registerDevice
 * tries again with a number appended, which the tests follow through Sends, a scripted replacement
 * for the network that records each input. The small builders at the top produce answers in the
 * shape parseRegistered reads. The last test covers the keychain command that stores a credential
 * and the arguments that read it back.
 */
#include "VabeKit/service/Pairing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>

#include "VabeKit/service/PairingDevicePause.h"
#include "platform/tasks/Task.h"

using namespace VabeKit;
using Pairing::Failure;
using Pairing::Registered;

namespace {

// Starts from the production settings and replaces only the API origin, so a test can pass a
// trailing slash or an origin that gets refused.
QuillmereEnvironment environment(const std::string& api = "https://api.example.com") {
  auto env = QuillmereEnvironment::production();
  env.apiUrl = api;
  return env;
}

ServiceAnswer graph(int status, const nlohmann::json& body) { return {status, "application/json", dataFromString(body.dump())}; }
ServiceAnswer success(const std::string& slug) {
  return graph(200, {{"data",
                      {{"registerDevice",
                        {{"__typename", "RegisterDeviceSuccess"},
                         {"device", {{"id", "dev-1"}, {"slug", slug}, {"name", "Lab Mac"}}},
                         {"credential", "secret"}}}}}});
}
// Without a value the slug key is left out altogether, which makes the parser fall back to the
// slug that was asked for.
ServiceAnswer taken(std::optional<std::string> slug) {
  nlohmann::json object = {{"__typename", "DeviceSlugTaken"}};
  if (slug) object["slug"] = *slug;
  return graph(200, {{"data", {{"registerDevice", object}}}});
}

// Hands out the scripted answers in order and keeps the input of each request. The script needs
// one answer per expected send, since front() on an empty deque is undefined. The operation
// captures this, so the Sends object must outlive it.
struct Sends {
  std::deque<ServiceAnswer> script;
  std::vector<nlohmann::json> inputs;
  SendOperation operation() {
    return [this](const platform::URLRequest& request, std::stop_token) {
      const auto body = nlohmann::json::parse(stringFromData(*request.httpBody));
      // A body without variables still uses up an answer but adds no input, so inputs can be
      // shorter than the number of sends.
      if (body.contains("variables")) inputs.push_back(body["variables"]["input"]);
      auto next = script.front();
      script.pop_front();
      return next;
    };
  }
};

// The clock stands still and each wait returns at once, so no time passes as far as the code under
// test can tell.
HeldWrite::Pacing noPauses() {
  return {[] { return std::chrono::steady_clock::time_point{}; }, [](std::chrono::duration<double>, std::stop_token) {}};
}

}  // namespace

// The name is lower-cased first, then each run of characters other than ASCII letters and digits
// becomes a single "-", with none at either end. The result is cut to 32 characters, and "device"
// stands in when nothing is left. In the last row the 32nd character is a "-", so dropping it
// leaves 31.
TEST(PairingSlug, FromDisplayName) {
  struct Case {
    const char* name;
    const char* slug;
  };
  const Case cases[] = {
      {"Lab's MacBook Pro", "lab-s-macbook-pro"},
      {"  Mac mini ", "mac-mini"},
      {"Zoë's Mac", "zo-s-mac"},          // a letter with a diacritic is a "-"
      {"ΩΜΈΓΑ", "device"},                // only non-ASCII letters
      {"!!! ???", "device"},
      {"", "device"},
      {"MAC-2024", "mac-2024"},
      {"\u212A\u212Aa", "kka"},           // KELVIN SIGN lower-cases to ASCII k
      {"\u0130stanbul", "i-stanbul"},     // İ lower-cases to i and a combining dot
      {"abcdefghij abcdefghij abcdefghij abcdefghij", "abcdefghij-abcdefghij-abcdefghij"},
      {"abcdefghij abcdefghij abcdefghi jabcdefgh", "abcdefghij-abcdefghij-abcdefghi"},  // cut at a "-", which goes
  };
  for (const auto& c : cases) EXPECT_EQ(Pairing::slugFromDisplayName(c.name), c.slug) << c.name;
}

TEST(PairingRequest, BodyAndDocument) {
  // Pins the document's length, so any edit to the mutation has to be made here too.
  EXPECT_EQ(std::string_view(Pairing::kRegisterDocument).size(), 247u);
  // The trailing slash on the origin must not give a double slash before "graphql".
  const auto request = Pairing::registerRequest(environment("https://api.example.com/"), "tok", "Lab Mac", std::nullopt, "2.1");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url.absoluteString(), "https://api.example.com/graphql");
  EXPECT_EQ(request->timeoutInterval.count(), 30.0);
  EXPECT_FALSE(request->valueForHTTPHeaderField("User-Agent"));
  const auto body = nlohmann::json::parse(stringFromData(*request->httpBody));
  // Comparing the whole object proves that no slug key is sent when none is given.
  EXPECT_EQ(body["variables"], (nlohmann::json{{"input", {{"hostVersion", "2.1"}, {"name", "Lab Mac"}, {"platform", "macos"}}}}));
  const auto withSlug = Pairing::registerRequest(environment(), "tok", "Lab Mac", std::string("lab-mac-2"), "2.1");
  EXPECT_EQ(nlohmann::json::parse(stringFromData(*withSlug->httpBody))["variables"]["input"]["slug"], "lab-mac-2");
}

TEST(PairingAnswer, Readings) {
  // The slug sent with the request; it names the conflict when the answer does not.
  const std::optional<std::string> asked = "lab-mac";
  struct Case {
    const char* name;
    ServiceAnswer answer;
    std::variant<Registered, Failure> expected;
  };
  // The rows fix the order of precedence. A 401 is decided before the body is looked at, and
  // errors inside a 200 answer count as a refusal that keeps the status 200. A null data or a
  // success lacking a usable field is malformed, and a numeric id is not converted to text. An
  // object of another or no type is a refusal, with its message if it has one.
  const std::vector<Case> cases = {
      {"success", success("lab-mac"), Registered{"dev-1", "lab-mac", "Lab Mac", "secret"}},
      {"401 wins over a success body", [] { auto a = success("x"); a.status = 401; return a; }(), Failure::signInRequired()},
      {"slug taken names it", taken("lab-mac-x"), Failure::slugTaken("lab-mac-x")},
      {"slug taken without slug names the one asked", taken(std::nullopt), Failure::slugTaken("lab-mac")},
      {"error", graph(200, {{"errors", {{{"message", "nope"}}}}}), Failure::refused(200, "nope")},
      {"503 without message", {503, std::nullopt, {}}, Failure::refused(503, std::nullopt)},
      {"no data", graph(200, {{"data", nullptr}}), Failure::malformed()},
      {"success without credential",
       graph(200, {{"data", {{"registerDevice", {{"__typename", "RegisterDeviceSuccess"}, {"device", {{"id", "d"}, {"slug", "s"}, {"name", "n"}}}}}}}}),
       Failure::malformed()},
      {"success with a numeric id",
       graph(200, {{"data", {{"registerDevice", {{"__typename", "RegisterDeviceSuccess"}, {"device", {{"id", 1}, {"slug", "s"}, {"name", "n"}}}, {"credential", "c"}}}}}}),
       Failure::malformed()},
      {"other type", graph(200, {{"data", {{"registerDevice", {{"__typename", "InvalidInput"}, {"message", "bad name"}}}}}}),
       Failure::refused(200, "bad name")},
      {"no type name", graph(200, {{"data", {{"registerDevice", nlohmann::json::object()}}}}), Failure::refused(200, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Pairing::parseRegistered(c.answer.status, c.answer.body, asked), c.expected);
  }
}

// For a refusal the service's own message wins; the status number is shown only when there is no
// message.
TEST(PairingFailure, Texts) {
  EXPECT_EQ(Failure::slugTaken("lab").description(), "a device in your organization is already called lab");
  EXPECT_EQ(Failure::refused(503, std::nullopt).description(), "Quillmere answered HTTP 503");
  EXPECT_EQ(Failure::refused(400, "no").description(), "no");
  EXPECT_EQ(Failure::signInRequired().description(), "sign in to Quillmere first");
  EXPECT_EQ(Failure::malformed().description(), "Quillmere's answer could not be read");
}

// The base already fills the 32 characters, so a suffix has to replace its end: 30 characters plus
// "-2" makes 32 again. The first send carries no slug and the next four carry "-2" to "-5".
TEST(PairingRegister, TriesNumberedSlugsUpToTheFifthSend) {
  Sends sends;
  const std::string base = "abcdefghijklmnopqrstuvwxyz012345";  // 32 characters
  // Exactly five answers are scripted, matching the limit on sends.
  for (int i = 0; i < 5; ++i) sends.script.push_back(taken(std::nullopt));
  try {
    Pairing::registerDevice(environment(), "tok", base, "1.0", {}, sends.operation(), noPauses(), {});
    FAIL();
  } catch (const Failure& failure) {
    // The failure names the plain slug, not the last numbered one tried.
    EXPECT_EQ(failure, Failure::slugTaken(base));
  }
  ASSERT_EQ(sends.inputs.size(), 5u);
  EXPECT_FALSE(sends.inputs[0].contains("slug"));
  EXPECT_EQ(sends.inputs[1]["slug"], "abcdefghijklmnopqrstuvwxyz0123-2");
  EXPECT_EQ(sends.inputs[4]["slug"], "abcdefghijklmnopqrstuvwxyz0123-5");
}

// The number goes up with each conflict, so the third send is the one asking for "lab-mac-3".
TEST(PairingRegister, ATakenSlugThenSuccess) {
  Sends sends;
  sends.script = {taken("lab-mac"), taken("lab-mac-2"), success("lab-mac-3")};
  const auto registered = Pairing::registerDevice(environment(), "tok", "Lab Mac", "1.0", {}, sends.operation(), noPauses(), {});
  EXPECT_EQ(registered.slug, "lab-mac-3");
  EXPECT_EQ(sends.inputs[2]["slug"], "lab-mac-3");
}

TEST(PairingRegister, FailuresPassOut) {
  Sends sends;
  // A single answer is enough because a 401 ends the registration without another try.
  sends.script = {graph(401, nlohmann::json::object())};
  EXPECT_THROW(Pairing::registerDevice(environment(), "t", "Mac", "1", {}, sends.operation(), noPauses(), {}), Failure);
  try {
    Pairing::registerDevice(environment("http://api.example.com"), "t", "Mac", "1", {}, sends.operation(), noPauses(), {});
    FAIL();
  } catch (const Failure& failure) {
    // Status 0 marks a failure before any HTTP answer. The script is empty by now, so this case
    // also relies on the origin being refused before a send.
    EXPECT_EQ(failure, Failure::refused(0, "http://api.example.com is not a URL"));
  }
}

// Values are put in double quotes with a backslash before each quote and backslash, so s3cr\et"x
// is written as s3cr\\et\"x. The -U option updates an existing item, which lets a device be
// registered again under the same id.
TEST(PairingKeychain, CommandLine) {
  EXPECT_EQ(Pairing::keychainCommand("dev-1", "s3cr\\et\"x"),
            "add-generic-password -U -s quillmere-vabe -a \"dev-1\" -l \"Quillmere Vabe device\" -w \"s3cr\\\\et\\\"x\"\n");
  EXPECT_EQ(Pairing::keychainCommand("a\"b", "c"),
            "add-generic-password -U -s quillmere-vabe -a \"a\\\"b\" -l \"Quillmere Vabe device\" -w \"c\"\n");
  // Control characters in either value give no command at all. A newline would end the line, and
  // the rest of the secret would be read as a second command. The string holding a NUL is built
  // with its length, since otherwise it would stop at "d".
  for (const auto& [id, secret] : std::vector<std::pair<std::string, std::string>>{
           {"dev\n", "s"}, {"dev", "s\nadd-generic-password -s x"}, {"dev", "s\r"}, {std::string("d\0v", 3), "s"},
           {"dev", "s\x7f"}, {"dev", "s\u0085"}, {"dev\t", "s"}}) {
    EXPECT_FALSE(Pairing::keychainCommand(id, secret));
  }
  // These are separate arguments rather than one command line, so the quote in the id stays
  // unescaped. The service name must match the one used for storing.
  EXPECT_EQ(DevicePause::keychainReadArguments("dev \"1"),
            (std::vector<std::string>{"find-generic-password", "-s", "quillmere-vabe", "-a", "dev \"1", "-w"}));
}
