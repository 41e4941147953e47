// JSON from outside read by its shape, the way every record of the framework
// reads it: strictly, leniently and as lists that drop what they cannot read.
// Reading throws JSONShapeError or nothing, and its text never quotes a value;
// what parses is nested no deeper than any reader takes.
#include <cstddef>
#include <cstdint>

#include "VabeKit/JSONShape.h"
#include "fuzz/FuzzInput.h"
#include "platform/foundation/JSONSerialization.h"

using namespace VabeKit;

namespace {

void strictly(const nlohmann::json& value, const std::string& key) {
  try {
    (void)required<std::string>(value, key);
  } catch (const JSONShapeError&) {
  }
  try {
    (void)optional<std::int64_t>(value, key);
  } catch (const JSONShapeError&) {
  }
  try {
    (void)optional<double>(value, key);
  } catch (const JSONShapeError&) {
  }
  try {
    (void)required<bool>(value, key);
  } catch (const JSONShapeError&) {
  }
  try {
    (void)everyElement(value.is_object() && value.contains(key) ? value[key] : value, key,
                       [](const nlohmann::json& element) { return valueAs<std::string>(element, "element"); });
  } catch (const JSONShapeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::string key = input.textUntil('\n');
  const std::string text = input.rest();
  try {
    const nlohmann::json value = parseJSON(text);
    fuzzing::require(platform::JSONSerialization::unwritableReason(value).empty(), "what parses can be written");
    strictly(value, key);
    (void)lenient<std::string>(value, key);
    (void)lenient<std::int64_t>(value, key);
    (void)lenient<double>(value, key);
    (void)readableElements(value, [](const nlohmann::json& element) { return required<std::string>(element, "id"); });
    if (value.is_object()) {
      for (const auto& member : value) strictly(member, key);
    }
  } catch (const JSONShapeError& error) {
    const bool notJSON = error.kind() == JSONShapeError::Kind::notJSON;
    fuzzing::require(notJSON || error.kind() == JSONShapeError::Kind::tooDeep,
                     "only text that is not JSON, or nested too deeply, fails to parse");
    fuzzing::require(std::string(error.what()) == (notJSON ? "the text is not valid JSON"
                                                           : "the JSON is nested more than 512 levels deep"),
                     "the error quotes nothing");
  }
  return 0;
}
