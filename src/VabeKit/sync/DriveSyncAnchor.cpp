/*
 * Turns a sync anchor into JSON bytes and back, and reads signed decimal integers from text.
 * DriveSync::changesFrom decodes the bytes it receives with make, throws anchorExpired unless they
 * equal the stored anchor, and encodes the anchor stored afterwards with data. The two mode
 * functions must stay inverses, or an encoded anchor would not decode to itself.
 */
#include "VabeKit/sync/DriveSyncAnchor.h"

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "VabeKit/JSONShape.h"

namespace VabeKit {

std::string_view DriveSyncAnchor::rawValue(Mode mode) {
  return mode == Mode::feed ? "feed" : "list";
}

std::optional<DriveSyncAnchor::Mode> DriveSyncAnchor::modeFromRawValue(std::string_view text) {
  if (text == "feed") return Mode::feed;
  if (text == "list") return Mode::list;
  return std::nullopt;
}

Data DriveSyncAnchor::data() const {
  try {
    nlohmann::json object = {
        {"epoch", epoch}, {"mode", std::string(rawValue(mode))}, {"position", position}};
    // dump throws on a string that is not UTF-8, which the catch turns into empty bytes.
    return dataFromString(object.dump());
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

std::optional<DriveSyncAnchor> DriveSyncAnchor::make(const Data& bytes) {
  const auto parsed = parseJSONObject(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed) return std::nullopt;
  const nlohmann::json& object = *parsed;
  auto epoch = object.find("epoch");
  auto mode = object.find("mode");
  auto position = object.find("position");
  if (epoch == object.end() || mode == object.end() || position == object.end()) return std::nullopt;
  if (!epoch->is_string() || !mode->is_string()) return std::nullopt;
  auto parsedMode = modeFromRawValue(mode->get_ref<const std::string&>());
  if (!parsedMode) return std::nullopt;

  std::int64_t value = 0;
  // is_number_integer also holds for unsigned values, and the parser stores 42 as unsigned but -1
  // as signed; 1.0 is a float and is refused.
  if (position->is_number_integer() && !position->is_number_unsigned()) {
    value = position->get<std::int64_t>();
  } else if (position->is_number_unsigned()) {
    auto unsignedValue = position->get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    value = static_cast<std::int64_t>(unsignedValue);
  } else {
    return std::nullopt;
  }
  return DriveSyncAnchor{epoch->get<std::string>(), *parsedMode, value};
}

std::optional<std::int64_t> parseDecimalInt64(std::string_view text) {
  std::string_view digits = text;
  if (!text.empty() && text.front() == '+') {
    // from_chars takes a leading minus but no plus, so only the plus is cut from text.
    text.remove_prefix(1);
    digits = text;
  } else if (!text.empty() && text.front() == '-') {
    digits.remove_prefix(1);
  }
  // Refuses "+-5", which from_chars would otherwise read as -5 once the plus is gone.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace VabeKit
