// What the File Provider system hands back to the extension: page tokens and
// sync anchors, kept by the system between calls and so outside bytes. A token
// gives a cursor or none; an anchor that reads writes back as the same anchor.
#include <cstddef>
#include <cstdint>

#include "VabeDrive/PageToken.h"
#include "VabeKit/model/DriveText.h"
#include "VabeKit/sync/DriveSyncAnchor.h"
#include "fuzz/FuzzInput.h"

using namespace VabeKit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);

  if (const auto cursor = VabeDrive::PageToken::after(bytes)) {
    fuzzing::require(DriveText::isValidUtf8(*cursor), "a cursor is UTF-8");
    fuzzing::require(VabeDrive::PageToken::after(VabeDrive::PageToken::pageAfter(*cursor)) == cursor,
                     "a cursor survives a page token");
  }

  if (const auto anchor = DriveSyncAnchor::make(bytes)) {
    const Data written = anchor->data();
    if (!written.empty()) fuzzing::require(DriveSyncAnchor::make(written) == anchor, "an anchor survives a round trip");
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto number = parseDecimalInt64(text)) fuzzing::require(parseDecimalInt64(std::to_string(*number)) == number, "a decimal survives a round trip");
  (void)DriveSyncAnchor::modeFromRawValue(text);
  return 0;
}
