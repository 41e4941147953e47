// URLs from outside: the endpoint in domain.json and the service's origins.
// Any text gives a URL or none; a web URL (the only kind that reaches the
// network) reads back from its own text as the same URL; percent-encoding
// round-trips.
#include <cstddef>
#include <cstdint>

#include "VabeKit/client/DriveS3Client.h"
#include "fuzz/FuzzInput.h"
#include "platform/net/URL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::string text = input.textUntil('\n');
  const std::string component = input.rest();

  if (const auto url = platform::URL::make(text)) {
    if (url->scheme() == "http" || url->scheme() == "https") {
      const auto again = platform::URL::make(url->absoluteString());
      fuzzing::require(again.has_value() && *again == *url, "a web URL reads back from its own text");
    }
    (void)url->path();
    (void)url->filePath();
    try {
      (void)url->appendingPathComponent(component);
    } catch (const std::invalid_argument&) {
    }
  }
  (void)VabeKit::DriveS3Config::endpointWithApiOrigin(text);
  fuzzing::require(platform::percentDecode(platform::percentEncode(component)) == component,
                   "percent-encoding round-trips");
  (void)platform::percentDecode(text);
  return 0;
}
