// The service's answers about this Mac and its Drive: a device registration,
// an owner's pause or resume, a minted or revoked Drive key, and the user's own
// bucket. Each reader answers or fails with its own error, whatever the status
// and bytes.
#include <cstddef>
#include <cstdint>

#include "VabeKit/finder/DriveFinderKeys.h"
#include "VabeKit/service/Pairing.h"
#include "VabeKit/service/PairingDevicePause.h"
#include "fuzz/FuzzInput.h"

using namespace VabeKit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  static const int statuses[] = {200, 201, 400, 401, 403, 404, 409, 429, 500, 503};
  const int status = statuses[input.byte() % 10];
  const std::uint8_t choice = input.byte();
  const std::string field = input.textUntil('\n');
  const std::string text = input.rest();
  const Data body(text.begin(), text.end());
  const std::optional<std::string> contentType =
      choice % 3 == 0 ? std::nullopt
                      : std::optional<std::string>(choice % 3 == 1 ? "text/event-stream" : "application/json");

  const auto registered = Pairing::parseRegistered(status, body, choice & 4 ? std::optional(field) : std::nullopt);
  if (const auto* failure = std::get_if<Pairing::Failure>(&registered)) (void)failure->description();
  (void)DevicePause::ownerAccepted(choice & 8, status, body);

  const auto minted = DriveKeyAnswer::minted(status, contentType, body);
  if (const auto* key = std::get_if<DriveKeyAnswer::Minted>(&minted))
    fuzzing::require(!key->credentials.accessKeyId.empty() && !key->credentials.secretAccessKey.empty(),
                     "a minted key has an id and a secret");
  (void)DriveKeyAnswer::result(status, contentType, body);
  if (const auto refusal = DriveKeyAnswer::revoked(status, contentType, body, choice & 16))
    (void)refusal->description();
  (void)DriveOwnBucket::read(status, body);
  return 0;
}
