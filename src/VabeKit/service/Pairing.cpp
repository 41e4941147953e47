/*
 * Registers this Mac as a device and prepares the keychain command that stores the credential.
 * registerDevice drives the exchange: it builds a request, sends it through HeldWrite::answerTo so
 * that an approval may come in between, and has parseRegistered turn the answer into a Registered
 * or a Failure. A taken slug leads to another round with a numbered one, and other failures are
 * thrown at once. The slug and the command are made by pure text functions.
 */
#include "VabeKit/service/Pairing.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "VabeKit/JSONShape.h"
#include "VabeKit/service/Graph.h"

namespace VabeKit::Pairing {
namespace {

// In bytes, which equal characters here because a slug holds only a to z, 0 to 9 and dashes.
constexpr std::size_t kLongestSlug = 32;
// Counts all requests, the first one without a slug included.
constexpr int kAttempts = 5;

std::string describe(Failure::Kind kind, const std::string& slug, int status, const std::optional<std::string>& message) {
  switch (kind) {
    case Failure::Kind::slugTaken: return "a device in your organization is already called " + slug;
    case Failure::Kind::refused: return message ? *message : "Quillmere answered HTTP " + std::to_string(status);
    case Failure::Kind::signInRequired: return "sign in to Quillmere first";
    case Failure::Kind::malformed: return "Quillmere's answer could not be read";
  }
  return {};
}

// Puts a backslash before each backslash and quote, so a"b becomes "a\"b" and the value cannot
// close its own quotes.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool holdsControlCharacter(std::string_view text) {
  // Bytes of multi-byte UTF-8 characters are 0x80 or above, so this pass matches ASCII controls
  // only; the cast keeps them from comparing as negative numbers.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  // C1 controls (U+0080 to U+009F), NEL among them, as UTF-8.
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  return false;
}

std::string trimmedDashes(std::string text) {
  const auto first = text.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of('-');
  return text.substr(first, last - first + 1);
}

}  // namespace

// The base class comes first, so describe sees slug and message before they are moved into the
// members.
Failure::Failure(Kind kind, std::string slug, int status, std::optional<std::string> message)
    : Error(describe(kind, slug, status, message)),
      kind_(kind),
      slug_(std::move(slug)),
      status_(status),
      message_(std::move(message)) {}

Failure Failure::slugTaken(std::string slug) { return Failure(Kind::slugTaken, std::move(slug), 0, std::nullopt); }
Failure Failure::refused(int status, std::optional<std::string> message) {
  return Failure(Kind::refused, {}, status, std::move(message));
}
Failure Failure::signInRequired() { return Failure(Kind::signInRequired, {}, 0, std::nullopt); }
Failure Failure::malformed() { return Failure(Kind::malformed, {}, 0, std::nullopt); }

std::optional<platform::URLRequest> registerRequest(const QuillmereEnvironment& env, std::string_view accessToken,
                                                    std::string_view displayName,
                                                    const std::optional<std::string>& slug,
                                                    std::string_view hostVersion) {
  nlohmann::json input = {{"name", std::string(displayName)}, {"platform", "macos"}, {"hostVersion", std::string(hostVersion)}};
  // Without a slug the key is left out entirely rather than sent as null.
  if (slug) input["slug"] = *slug;
  return Graph::request(env.apiUrl, accessToken, kRegisterDocument, nlohmann::json{{"input", std::move(input)}},
                        std::nullopt, 30);
}

std::variant<Registered, Failure> parseRegistered(int status, const Data& body, const std::optional<std::string>& slug) {
  // Tested before Graph::answer, which would let GraphQL errors in the body win over the status
  // and hide that a sign-in is needed.
  if (status == 401) return Failure::signInRequired();
  const Graph::Answer answer = Graph::answer("registerDevice", status, body);
  switch (answer.kind) {
    case Graph::Answer::Kind::error: return Failure::refused(status, answer.message);
    case Graph::Answer::Kind::refused: return Failure::refused(status, answer.message);
    case Graph::Answer::Kind::value: break;
  }
  // A 2xx answer without an object at the field.
  if (!answer.object) return Failure::malformed();
  const nlohmann::json& object = *answer.object;
  const auto typeName = lenient<std::string>(object, "__typename");
  if (typeName == "RegisterDeviceSuccess") {
    const nlohmann::json* device = objectAt(object, "device");
    const auto id = device ? lenient<std::string>(*device, "id") : std::nullopt;
    const auto deviceSlug = device ? lenient<std::string>(*device, "slug") : std::nullopt;
    const auto name = device ? lenient<std::string>(*device, "name") : std::nullopt;
    const auto credential = lenient<std::string>(object, "credential");
    // All four texts are required; a success that lacks one, the credential above all, is not
    // passed on half filled.
    if (!id || !deviceSlug || !name || !credential) return Failure::malformed();
    return Registered{*id, *deviceSlug, *name, *credential};
  }
  if (typeName == "DeviceSlugTaken")
    return Failure::slugTaken(lenient<std::string>(object, "slug").value_or(slug.value_or("that name")));
  // Also reached with a 2xx status, for an unknown or missing type name; without a message the
  // text then reads "Quillmere answered HTTP 200".
  return Failure::refused(status, lenient<std::string>(object, "message"));
}

Registered registerDevice(const QuillmereEnvironment& env, std::string_view accessToken, std::string_view displayName,
                          std::string_view hostVersion, const std::function<void(HeldWrite::Act)>& waiting,
                          const SendOperation& send, const HeldWrite::Pacing& pacing, std::stop_token token) {
  // The stem for the numbered slugs and the name reported when every attempt is taken; it is not
  // sent on the first attempt.
  const std::string base = slugFromDisplayName(displayName);
  std::optional<std::string> slug;
  for (int attempt = 1;; ++attempt) {
    const auto request = registerRequest(env, accessToken, displayName, slug, hostVersion);
    if (!request) throw Failure::refused(0, env.apiUrl + " is not a URL");
    // Each attempt is a write of its own and may be held again, in which case `waiting` is called
    // again too.
    const auto answer =
        HeldWrite::answerTo(*request, HeldWrite::Act::vabe, env.apiUrl, accessToken, waiting, send, pacing, token);
    auto parsed = parseRegistered(answer.status, answer.body, slug ? slug : std::optional<std::string>(base));
    if (auto* registered = std::get_if<Registered>(&parsed)) return std::move(*registered);
    Failure& failure = std::get<Failure>(parsed);
    if (failure.kind() != Failure::Kind::slugTaken) throw failure;
    // Reports the plain stem, not the last numbered variant that was tried.
    if (attempt == kAttempts) throw Failure::slugTaken(base);
    const std::string suffix = "-" + std::to_string(attempt + 1);
    // The stem is shortened to make room for the suffix: 32 characters after attempt 1 become the
    // first 30 plus "-2". The later attempts use "-3", "-4" and "-5".
    slug = base.substr(0, kLongestSlug - suffix.size()) + suffix;
  }
}

Registered registerDevice(const QuillmereEnvironment& env, std::string_view accessToken, std::string_view displayName,
                          std::string_view hostVersion, const std::function<void(HeldWrite::Act)>& waiting,
                          const SendOperation& send, std::stop_token token) {
  return registerDevice(env, accessToken, displayName, hostVersion, waiting, send, HeldWrite::Pacing::real(), token);
}

// Turns each run of other characters into one dash: "Zoë's Mac" gives "zo-s-mac", since the letter
// outside a to z and the apostrophe form a single run.
std::string slugFromDisplayName(std::string_view displayName) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(displayName.data(), static_cast<int32_t>(displayName.size())));
  // The root locale keeps the result the same on every Mac; Turkish rules would turn "I" into a
  // dotless letter, which would end up as a dash.
  text.toLower(icu::Locale::getRoot());
  std::string slug;
  bool lastCopied = true;
  // Steps by whole code points, so a character stored as a surrogate pair is seen once.
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 scalar = text.char32At(i);
    if ((scalar >= 'a' && scalar <= 'z') || (scalar >= '0' && scalar <= '9')) {
      slug += static_cast<char>(scalar);
      lastCopied = true;
    } else {
      if (lastCopied) slug += '-';
      lastCopied = false;
    }
  }
  slug = trimmedDashes(std::move(slug));
  // The cut may fall right behind a dash, which is why trailing dashes are removed again below.
  if (slug.size() > kLongestSlug) slug.resize(kLongestSlug);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // A name without a single usable letter or digit ends up empty here.
  return slug.empty() ? "device" : slug;
}

std::optional<std::string> keychainCommand(std::string_view deviceId, std::string_view secret) {
  // The command is one line ended by a line feed, and quoting does not escape control characters;
  // a line feed inside a value would split the command.
  if (holdsControlCharacter(deviceId) || holdsControlCharacter(secret)) return std::nullopt;
  return std::string("add-generic-password -U -s ") + keychainService + " -a " + quoted(deviceId) + " -l \"" +
         keychainLabel + "\" -w " + quoted(secret) + "\n";
}

}  // namespace VabeKit::Pairing
