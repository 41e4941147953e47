#pragma once
// Linking this Mac to an organization: registering it as a device of the organization
// on the service. The answer carries the device's id, slug, name and credential, the
// device's own secret, which the host keeps in the keychain. The service may hold the
// registration for an owner's approval; a taken slug is tried again with numbered
// variants.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VabeKit/Data.h"
#include "VabeKit/Error.h"
#include "VabeKit/service/GraphSend.h"
#include "VabeKit/service/HeldWrite.h"
#include "VabeKit/service/SessionEnvironment.h"
#include "platform/net/URLRequest.h"

namespace VabeKit::Pairing {

// The registered device.
struct Registered {
  std::string deviceId;
  std::string slug;
  std::string displayName;
  std::string credential;  // the device's secret

  bool operator==(const Registered&) const = default;
};

// Why registration failed.
class Failure : public Error {
 public:
  enum class Kind {
    slugTaken,       // `slug`: a name another device of the organization has
    refused,         // `status` (0 when no request could be built) and `message` when given
    signInRequired,  // the service answered 401
    malformed,       // the answer did not have the expected shape
  };

  static Failure slugTaken(std::string slug);
  static Failure refused(int status, std::optional<std::string> message);
  static Failure signInRequired();
  static Failure malformed();

  Kind kind() const noexcept { return kind_; }
  const std::string& slug() const noexcept { return slug_; }
  int status() const noexcept { return status_; }
  const std::optional<std::string>& message() const noexcept { return message_; }
  bool operator==(const Failure& other) const {
    return kind_ == other.kind_ && slug_ == other.slug_ && status_ == other.status_ && message_ == other.message_;
  }

 private:
  Failure(Kind kind, std::string slug, int status, std::optional<std::string> message);
  Kind kind_;
  std::string slug_;
  int status_ = 0;
  std::optional<std::string> message_;
};

// The keychain service of the device credential.
inline constexpr char keychainService[] = "quillmere-vabe";
// The label of its keychain item.
inline constexpr char keychainLabel[] = "Quillmere Vabe device";

inline constexpr char kRegisterDocument[] =
    "mutation RegisterDevice($input: RegisterDeviceInput!) {\n  registerDevice(input: $input) {\n    __typename\n"
    "    ... on RegisterDeviceSuccess { device { id slug name } credential }\n    ... on DeviceSlugTaken { slug }\n"
    "    ... on Error { message }\n  }\n}";

// The RegisterDevice mutation: name, platform "macos", hostVersion and, when given, slug.
// Timeout 30 seconds. None when the environment's apiUrl gives no request.
std::optional<platform::URLRequest> registerRequest(const QuillmereEnvironment& env, std::string_view accessToken,
                                                    std::string_view displayName,
                                                    const std::optional<std::string>& slug,
                                                    std::string_view hostVersion);

// Reads a registration answer; `slug` is the slug asked for. Never fails.
std::variant<Registered, Failure> parseRegistered(int status, const Data& body, const std::optional<std::string>& slug);

// Registers this Mac. Tries the name's base slug, then "-2" to "-5" variants while the
// slug is taken; a registration held for approval calls `waiting` and waits
// (HeldWrite::answerTo). Throws Failure, HeldWrite::Refusal, the send's errors, and
// platform::CancellationError.
Registered registerDevice(const QuillmereEnvironment& env, std::string_view accessToken, std::string_view displayName,
                          std::string_view hostVersion, const std::function<void(HeldWrite::Act)>& waiting,
                          const SendOperation& send, const HeldWrite::Pacing& pacing, std::stop_token token);
Registered registerDevice(const QuillmereEnvironment& env, std::string_view accessToken, std::string_view displayName,
                          std::string_view hostVersion, const std::function<void(HeldWrite::Act)>& waiting,
                          const SendOperation& send, std::stop_token token);

// The base slug of a display name: lower-cased (Unicode), ASCII letters and digits kept,
// every run of anything else one "-", no "-" at either end, at most 32 characters;
// "device" when nothing is left.
std::string slugFromDisplayName(std::string_view displayName);

// The line for the keychain tool's interactive mode that stores the credential:
//   add-generic-password -U -s quillmere-vabe -a "<id>" -l "Quillmere Vabe device" -w "<secret>"\n
// with backslashes and double quotes escaped. None when the id or the credential holds
// a control character (a line break would end the line and start another command).
// The line holds a secret: it goes to the tool's standard input, never to an argument
// list or a log.
std::optional<std::string> keychainCommand(std::string_view deviceId, std::string_view secret);

}  // namespace VabeKit::Pairing
