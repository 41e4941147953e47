// The Drive's rules on names and paths over text from outside (listed keys,
// feed paths, names the user typed): UTF-8 repair, NFC, case folding, user-
// perceived characters, path arithmetic, collision keys and refusals.
#include <cstddef>
#include <cstdint>

#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/model/DriveText.h"
#include "fuzz/FuzzInput.h"

using namespace VabeKit;
namespace Mapper = DriveItemMapper;

// Splits the input at the first NUL into two texts and runs both through the text and path rules,
// checking what must hold for whatever bytes come. Calls whose result is cast to void have no
// property checked here; they only have to return. The second text doubles as prefix, parent, path
// or, by its length alone, a byte limit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::string first = input.textUntil('\0');
  const std::string second = input.rest();

  const std::string repaired = DriveText::repairUtf8(first);
  fuzzing::require(DriveText::isValidUtf8(repaired), "repaired text is UTF-8");
  if (DriveText::isValidUtf8(first)) fuzzing::require(repaired == first, "valid text is left as it is");

  // Normalised from the repaired text, as the first text may hold broken UTF-8.
  const std::string composed = DriveText::nfc(repaired);
  fuzzing::require(DriveText::nfc(composed) == composed, "NFC is idempotent");
  fuzzing::require(DriveText::equivalent(repaired, composed), "text is equivalent to its NFC");
  (void)DriveText::caseFold(first);
  (void)DriveText::afterEquivalentPrefix(first, second);
  const auto last = DriveText::lastGrapheme(first);
  const auto before = DriveText::droppingLastGrapheme(first);
  // Run on the raw text, so the sizes must add up for malformed bytes and for an empty text too,
  // where both are 0.
  fuzzing::require(before.size() + last.size() == first.size(), "a text is its last character and what precedes it");
  // The length of the second text is the limit, so a limit of 0 comes up as well, and only an
  // empty prefix fits it.
  const auto fitting = DriveText::prefixWithinBytes(first, second.size());
  fuzzing::require(fitting.size() <= second.size(), "a prefix fits its bytes");
  (void)DriveText::firstScalar(first);
  (void)DriveText::lastScalar(first);

  (void)Mapper::isShown(first);
  (void)Mapper::parentOf(first);
  (void)Mapper::nameOf(first);
  for (const auto& ancestor : Mapper::ancestorsOf(first))
    fuzzing::require(Mapper::isFolderPath(ancestor), "an ancestor is a folder path");
  (void)Mapper::childOf(first, second, input.empty());
  (void)Mapper::rebase(first, second, "to/");
  (void)Mapper::refusalForName(first, second);
  const std::string key = Mapper::collisionKey(first);
  // The only key taken is the name's own, so handing the name back unchanged would fail the check
  // below.
  const std::string free = Mapper::disambiguated(first, std::unordered_set<std::string>{key});
  fuzzing::require(Mapper::collisionKey(free) != key, "a disambiguated name has a free key");
  (void)Mapper::mintedIdentifierFor(first);
  (void)Mapper::isLocalClutter(first);
  (void)Mapper::splitExtension(first);

  const std::string safe = DriveDomainFiles::safe(first);
  fuzzing::require(!safe.empty() && safe != "." && safe != ".." && safe.find('/') == std::string::npos,
                   "a safe name is one path component");
  return 0;
}
