#pragma once
// Pausing and resuming a registered device, and telling the service of it: as the
// device itself (its credential, the device endpoints), or as the signed-in owner (the
// user's token, GraphQL mutations the service may hold for approval). The outcome
// combines what the service said with whether the local daemon holds the pause itself.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VabeKit/Data.h"
#include "VabeKit/service/GraphSend.h"
#include "VabeKit/service/HeldWrite.h"
#include "platform/net/URLRequest.h"

namespace VabeKit::DevicePause {

struct Outcome {
  bool localPaused = false;           // whether this Mac is to be treated as paused
  bool paused = false;                // whether the device counts as paused
  std::optional<std::string> notice;  // for the user, when the service was not told

  bool operator==(const Outcome&) const = default;
};

inline constexpr char kPauseDocument[] =
    "mutation PauseDevice($input: PauseDeviceInput!) {\n  pauseDevice(input: $input) { __typename }\n}";
inline constexpr char kResumeDocument[] =
    "mutation ResumeDevice($input: ResumeDeviceInput!) {\n  resumeDevice(input: $input) { __typename }\n}";

// POST "<origin>/devices/<id>/pause" (or "/resume") with only "Authorization: Bearer
// <device credential>", timeout 20 seconds, no body. The id is percent-encoded for a
// path ("/" stays). None when that is not a URL, when the credential may not go there
// (plain http to another machine), or when the id holds a "." or ".." segment, which
// would move the credential to another path of the service.
std::optional<platform::URLRequest> request(std::string_view origin, std::string_view deviceId, bool paused,
                                            std::string_view bearer);

// The owner's PauseDevice or ResumeDevice mutation, timeout 20 seconds.
std::optional<platform::URLRequest> ownerRequest(std::string_view origin, std::string_view deviceId, bool paused,
                                                 std::string_view accessToken);

// Sends the owner's mutation through the held-write flow and tells whether the service
// accepted it. False without sending when no request can be built. Throws the send's
// errors, HeldWrite::Refusal and platform::CancellationError.
bool tellAsOwner(std::string_view origin, std::string_view deviceId, bool paused, std::string_view accessToken,
                 const std::function<void(HeldWrite::Act)>& waiting, const SendOperation& send,
                 const HeldWrite::Pacing& pacing, std::stop_token token);
bool tellAsOwner(std::string_view origin, std::string_view deviceId, bool paused, std::string_view accessToken,
                 const std::function<void(HeldWrite::Act)>& waiting, const SendOperation& send, std::stop_token token);

// True only for a GraphQL value whose "__typename" is "PauseDeviceSuccess" (pausing) or
// "ResumeDeviceSuccess" (resuming).
bool ownerAccepted(bool paused, int status, const Data& body);

Outcome afterPause(bool workerAccepted, bool daemonEnforces);
Outcome afterResume(bool workerAccepted);

// The keychain tool's arguments that read the device credential back:
// find-generic-password -s quillmere-vabe -a <id> -w
std::vector<std::string> keychainReadArguments(std::string_view deviceId);

}  // namespace VabeKit::DevicePause
