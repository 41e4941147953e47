#include "VabeKit/JSONShape.h"

#include <limits>
#include <variant>

#include "platform/foundation/JSONSerialization.h"

namespace VabeKit {

namespace {

std::string describe(JSONShapeError::Kind kind, const std::string& key, const std::string& expected) {
  switch (kind) {
    case JSONShapeError::Kind::notJSON: return "the text is not valid JSON";
    case JSONShapeError::Kind::notAnObject: return "the JSON is not an object";
    case JSONShapeError::Kind::missingKey: return "the key \"" + key + "\" is missing";
    case JSONShapeError::Kind::notAString: return "the value of \"" + key + "\" is not a text";
    case JSONShapeError::Kind::wrongType:
      return "the value of \"" + key + "\" is not " + (expected.empty() ? std::string("of the expected kind") : expected);
    case JSONShapeError::Kind::dataCorrupted: return "the value of \"" + key + "\" cannot be read";
    case JSONShapeError::Kind::tooDeep:
      return "the JSON is nested more than " + std::to_string(platform::JSONSerialization::maxDepth) + " levels deep";
  }
  return "the JSON does not have the expected shape";
}

}  // namespace

JSONShapeError::JSONShapeError(Kind kind, std::string key, std::string expected)
    : JSONShapeError(kind, key, expected, describe(kind, key, expected)) {}

JSONShapeError::JSONShapeError(Kind kind, std::string key, std::string expected, std::string description)
    : Error(std::move(description)), kind_(kind), key_(std::move(key)), expected_(std::move(expected)) {}

JSONShapeError JSONShapeError::corrupted(std::string key, std::string description) {
  return JSONShapeError(Kind::dataCorrupted, std::move(key), {}, std::move(description));
}

nlohmann::json parseJSON(std::string_view text) {
  auto read = platform::JSONSerialization::read(text);
  if (auto* value = std::get_if<nlohmann::json>(&read)) return std::move(*value);
  const auto kind = std::get<platform::JSONSerialization::ReadFailure>(read).kind;
  throw JSONShapeError(kind == platform::JSONSerialization::ReadFailure::Kind::tooDeep ? JSONShapeError::Kind::tooDeep
                                                                                       : JSONShapeError::Kind::notJSON,
                       "");
}

std::optional<nlohmann::json> parseJSONIfValid(std::string_view text) noexcept {
  try {
    auto read = platform::JSONSerialization::read(text);
    if (auto* value = std::get_if<nlohmann::json>(&read)) return std::move(*value);
    return std::nullopt;
  } catch (...) {  // allocation failure
    return std::nullopt;
  }
}

namespace JSONShape {

const nlohmann::json* field(const nlohmann::json& object, const std::string& key) {
  if (!object.is_object()) throw JSONShapeError(JSONShapeError::Kind::notAnObject, "");
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool isInteger(const nlohmann::json& value) noexcept {
  if (value.is_number_integer()) {
    return !value.is_number_unsigned() ||
           value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  // 2^63 itself is out of range; every double below it converts exactly.
  return std::isfinite(number) && std::floor(number) == number && number >= -9223372036854775808.0 &&
         number < 9223372036854775808.0;
}

std::int64_t integerOf(const nlohmann::json& value) noexcept {
  if (value.is_number_float()) return static_cast<std::int64_t>(value.get<double>());
  return value.get<std::int64_t>();
}

}  // namespace JSONShape

const nlohmann::json& requiredValue(const nlohmann::json& object, const std::string& key) {
  const nlohmann::json* value = JSONShape::field(object, key);
  if (!value || value->is_null()) throw JSONShapeError(JSONShapeError::Kind::missingKey, key);
  return *value;
}

const nlohmann::json* optionalValue(const nlohmann::json& object, const std::string& key) {
  const nlohmann::json* value = JSONShape::field(object, key);
  return value && !value->is_null() ? value : nullptr;
}

const nlohmann::json* lenientValue(const nlohmann::json& object, const std::string& key) noexcept {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::string requiredString(const nlohmann::json& object, const std::string& key) {
  const nlohmann::json* value = JSONShape::field(object, key);
  if (!value) throw JSONShapeError(JSONShapeError::Kind::missingKey, key);
  if (!value->is_string()) throw JSONShapeError(JSONShapeError::Kind::notAString, key);
  return value->get<std::string>();
}

std::optional<std::string> optionalString(const nlohmann::json& object, const std::string& key) {
  const nlohmann::json* value = JSONShape::field(object, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw JSONShapeError(JSONShapeError::Kind::notAString, key);
  return value->get<std::string>();
}

std::optional<nlohmann::json> parseJSONObject(std::string_view text) noexcept {
  auto value = parseJSONIfValid(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

const nlohmann::json* objectAt(const nlohmann::json& object, const std::string& key) noexcept {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  if (found == object.end() || !found->is_object()) return nullptr;
  return &*found;
}

std::optional<std::string> nonEmptyText(const nlohmann::json& object, const std::string& key) noexcept {
  auto text = lenient<std::string>(object, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

bool isArrayOfObjects(const nlohmann::json& value) noexcept {
  if (!value.is_array()) return false;
  for (const auto& element : value)
    if (!element.is_object()) return false;
  return true;
}

}  // namespace VabeKit
