#pragma once
// Reading JSON values by their shape, in the three ways the framework reads
// outside JSON:
//   - strictly: a missing required key, or a value of the wrong kind, is an error
//     (`required`, `optional`, `valueAs`, `everyElement`);
//   - leniently: what cannot be read becomes absent and the caller goes on with a
//     default (`lenient`);
//   - lists that drop an element they cannot read (`readableElements`).
// Errors name the key and never quote a value, since values may be secrets.
//
// Kinds of value: std::string, bool, std::int64_t and double. A whole-valued
// number such as 17.0 reads as an integer; null is never a value of any kind, so
// a required key holding null is an error and an optional one reads as absent.
// A nested value is looked at where it lies (`requiredValue`, `optionalValue`,
// `lenientValue`), never copied.
//
// Every reader of outside JSON parses through `parseJSON` and its siblings, which
// refuse nesting deeper than platform::JSONSerialization::maxDepth.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "VabeKit/Error.h"

namespace VabeKit {

class JSONShapeError : public Error {
 public:
  enum class Kind {
    notJSON,        // the bytes are not JSON at all
    notAnObject,    // an object was needed
    missingKey,     // a required key is missing or null
    notAString,     // a text was needed
    wrongType,      // another kind of value was needed (see `expected`)
    dataCorrupted,  // the value has the right kind but a meaning the reader does not know
    tooDeep,        // the JSON is nested more deeply than any reader takes
  };

  JSONShapeError(Kind kind, std::string key, std::string expected = {});
  // A value of the right kind that the reader refuses, with the reader's own text
  // (for example "unknown grant x").
  static JSONShapeError corrupted(std::string key, std::string description);

  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }            // empty for notJSON, tooDeep and notAnObject
  const std::string& expected() const { return expected_; }  // for wrongType: "a boolean", "an integer", ...
  bool operator==(const JSONShapeError& other) const {
    return kind_ == other.kind_ && key_ == other.key_ && expected_ == other.expected_ &&
           description() == other.description();
  }

 private:
  JSONShapeError(Kind kind, std::string key, std::string expected, std::string description);
  Kind kind_;
  std::string key_;
  std::string expected_;
};

// Parses `text` as one JSON value. Throws JSONShapeError(tooDeep) for a value
// nested too deeply and JSONShapeError(notJSON) for anything else that is no
// value, without quoting the text (the library's own messages do).
nlohmann::json parseJSON(std::string_view text);
// As parseJSON, or none when the text is not a JSON value that may be read.
std::optional<nlohmann::json> parseJSONIfValid(std::string_view text) noexcept;

namespace JSONShape {

// The value at `key`, or null when the key is missing. Throws notAnObject when
// `object` is no object.
const nlohmann::json* field(const nlohmann::json& object, const std::string& key);

bool isInteger(const nlohmann::json& value) noexcept;
std::int64_t integerOf(const nlohmann::json& value) noexcept;  // only after isInteger

template <class T>
bool holds(const nlohmann::json& value) noexcept {
  if constexpr (std::is_same_v<T, std::string>) return value.is_string();
  else if constexpr (std::is_same_v<T, bool>) return value.is_boolean();
  else if constexpr (std::is_same_v<T, std::int64_t>) return isInteger(value);
  else if constexpr (std::is_same_v<T, double>) return value.is_number();
  else static_assert(sizeof(T) == 0, "not a JSON value kind (look at a nested value with requiredValue and its siblings)");
}

template <class T>
const char* nameOf() noexcept {
  if constexpr (std::is_same_v<T, std::string>) return "a text";
  else if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "an integer";
  else if constexpr (std::is_same_v<T, double>) return "a number";
  else return "a value";
}

template <class T>
T take(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, std::int64_t>) return integerOf(value);
  else return value.get<T>();
}

}  // namespace JSONShape

// `value` (found at `key`) as a T. Throws JSONShapeError when it is another kind.
template <class T>
T valueAs(const nlohmann::json& value, const std::string& key) {
  if (!JSONShape::holds<T>(value)) {
    if (value.is_null()) throw JSONShapeError(JSONShapeError::Kind::missingKey, key);
    if constexpr (std::is_same_v<T, std::string>) throw JSONShapeError(JSONShapeError::Kind::notAString, key);
    throw JSONShapeError(JSONShapeError::Kind::wrongType, key, JSONShape::nameOf<T>());
  }
  return JSONShape::take<T>(value);
}

// Strict: the T at `key`; a missing key, null or another kind throws.
template <class T>
T required(const nlohmann::json& object, const std::string& key) {
  const nlohmann::json* value = JSONShape::field(object, key);
  if (!value || value->is_null()) throw JSONShapeError(JSONShapeError::Kind::missingKey, key);
  return valueAs<T>(*value, key);
}

// Strict: the T at `key`, none when the key is missing or null; another kind throws.
template <class T>
std::optional<T> optional(const nlohmann::json& object, const std::string& key) {
  const nlohmann::json* value = JSONShape::field(object, key);
  if (!value || value->is_null()) return std::nullopt;
  return valueAs<T>(*value, key);
}

// Lenient: the T at `key`, none for whatever cannot be read (no object, no key,
// null, another kind). Never throws.
template <class T>
std::optional<T> lenient(const nlohmann::json& object, const std::string& key) noexcept {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !JSONShape::holds<T>(*found)) return std::nullopt;
  try {
    return JSONShape::take<T>(*found);
  } catch (...) {
    return std::nullopt;
  }
}

// Strict: the value at `key`, where it lies; a missing key or null throws.
const nlohmann::json& requiredValue(const nlohmann::json& object, const std::string& key);
// Strict: the value at `key`, none when the key is missing or null. Throws
// notAnObject when `object` is no object.
const nlohmann::json* optionalValue(const nlohmann::json& object, const std::string& key);
// Lenient: the value at `key`, none when there is no object, no key or null.
const nlohmann::json* lenientValue(const nlohmann::json& object, const std::string& key) noexcept;

// Strict nested record: `read` applied to the value at `key`, none when the key
// is missing or null; whatever `read` throws passes through.
template <class Read>
auto optionalRecord(const nlohmann::json& object, const std::string& key, Read read)
    -> std::optional<std::decay_t<decltype(read(object))>> {
  const nlohmann::json* value = JSONShape::field(object, key);
  if (!value || value->is_null()) return std::nullopt;
  return read(*value);
}

// Lenient nested record: `read` applied to the value at `key`, none when there is
// no such value (no object, no key, null) or `read` throws JSONShapeError.
template <class Read>
auto lenientRecord(const nlohmann::json& object, const std::string& key, Read read)
    -> std::optional<std::decay_t<decltype(read(object))>> {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  try {
    return read(*found);
  } catch (const JSONShapeError&) {
    return std::nullopt;
  }
}

// Strict list: `read` applied to every element of the array `list` (found at
// `key`); the first element that fails fails the whole list.
template <class Read>
auto everyElement(const nlohmann::json& list, const std::string& key, Read read)
    -> std::vector<std::decay_t<decltype(read(list))>> {
  if (!list.is_array()) throw JSONShapeError(JSONShapeError::Kind::wrongType, key, "an array");
  std::vector<std::decay_t<decltype(read(list))>> out;
  out.reserve(list.size());
  for (const auto& element : list) out.push_back(read(element));
  return out;
}

// List that drops what it cannot read: `read` applied to every element of `list`;
// an element whose reading throws JSONShapeError is left out. A `list` that is no
// array gives an empty list.
template <class Read>
auto readableElements(const nlohmann::json& list, Read read) -> std::vector<std::decay_t<decltype(read(list))>> {
  std::vector<std::decay_t<decltype(read(list))>> out;
  if (!list.is_array()) return out;
  for (const auto& element : list) {
    try {
      out.push_back(read(element));
    } catch (const JSONShapeError&) {
    }
  }
  return out;
}

// As readableElements, over the value at `key` of `object`: no object, no key
// or a value that is no array gives an empty list.
template <class Read>
auto readableElementsAt(const nlohmann::json& object, const std::string& key, Read read)
    -> std::vector<std::decay_t<decltype(read(object))>> {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  if (found == object.end()) return {};
  return readableElements(*found, read);
}

// The text at `key` of `object`. Throws JSONShapeError when `object` is no object,
// the key is missing or its value is not a JSON string.
std::string requiredString(const nlohmann::json& object, const std::string& key);

// The text at `key`, or none when the key is missing or null. Throws JSONShapeError
// when `object` is no object or the value is neither null nor a JSON string.
std::optional<std::string> optionalString(const nlohmann::json& object, const std::string& key);

// Lenient readings of outside answers, for readers that never fail.
//
// The bytes as a JSON object; none when they are not JSON or their top level is not
// an object.
std::optional<nlohmann::json> parseJSONObject(std::string_view text) noexcept;
// The object at `key`; null when `object` is no object or the value is missing or
// not an object.
const nlohmann::json* objectAt(const nlohmann::json& object, const std::string& key) noexcept;
// The text at `key` when it is a text that is not empty; else none.
std::optional<std::string> nonEmptyText(const nlohmann::json& object, const std::string& key) noexcept;
// Whether `value` is an array whose every element is an object (an empty one is).
bool isArrayOfObjects(const nlohmann::json& value) noexcept;

}  // namespace VabeKit
