#include "VabeKit/client/DriveFeed.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "VabeKit/JSONShape.h"
#include "VabeKit/client/DriveS3XML.h"
#include "VabeKit/model/DriveText.h"

namespace VabeKit {
namespace {

using nlohmann::json;

// A lenient integer: a JSON integer within 64 bits (an integral number such
// as 17.0 counts), or a string that is exactly a decimal 64-bit integer with
// an optional sign. Anything else is no value, never a failure.
std::optional<std::int64_t> lenientInt(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case json::value_t::number_float: {
      double d = value.get<double>();
      // 2^63 is exact as a double; every integral double below it fits.
      if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      std::string_view digits = text;
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      // from_chars takes a "-" itself but no "+", and no "+-" either.
      if (digits.empty() || (digits.size() != text.size() && digits.front() == '-')) return std::nullopt;
      std::int64_t n = 0;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
      return n;
    }
    default:
      return std::nullopt;
  }
}

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::int64_t> optionalInt(const json& object, const char* key) {
  const json* v = member(object, key);
  return v ? lenientInt(*v) : std::nullopt;
}

// An optional text of the wrong type counts as absent.
std::optional<std::string> optionalText(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<DriveChange> readRow(const json& row) {
  if (!row.is_object()) return std::nullopt;
  std::optional<std::int64_t> seq = optionalInt(row, "seq");
  const json* kind = member(row, "kind");
  const json* path = member(row, "path");
  if (!seq || !kind || !kind->is_string() || !path || !path->is_string()) return std::nullopt;
  DriveChange change;
  change.seq = *seq;
  change.kind = DriveChange::Kind(kind->get_ref<const std::string&>());
  change.path = path->get<std::string>();
  change.fromPath = optionalText(row, "from_path");
  change.fileId = optionalText(row, "file_id");
  change.versionId = optionalText(row, "version_id");
  change.sizeBytes = optionalInt(row, "size_bytes");
  change.mimeType = optionalText(row, "mime_type");
  if (auto etag = optionalText(row, "etag")) change.etag = unquoteEtag(*etag);
  return change;
}

// The page of a readable answer, or nothing when the answer is not one.
std::optional<DriveFeedPage> readAnswer(const json& answer, std::int64_t since) {
  if (!answer.is_object()) return std::nullopt;
  auto changes = answer.find("changes");
  if (changes == answer.end() || !changes->is_array()) return std::nullopt;
  std::optional<bool> hasMore;
  if (const json* v = member(answer, "has_more")) {
    if (!v->is_boolean()) return std::nullopt;
    hasMore = v->get<bool>();
  }

  DriveFeedPage page;
  page.changes.reserve(changes->size());
  bool cut = false;
  for (const json& row : *changes) {
    std::optional<DriveChange> change = readRow(row);
    if (!change) {
      cut = true;
      break;
    }
    page.changes.push_back(std::move(*change));
  }
  std::optional<std::int64_t> lastSeq;
  if (!page.changes.empty()) lastSeq = page.changes.back().seq;
  if (cut) {
    page.next = lastSeq.value_or(since);
    page.hasMore = true;
  } else {
    std::optional<std::int64_t> next = optionalInt(answer, "next");
    if (!next) next = optionalInt(answer, "cursor");
    if (!next) next = lastSeq;
    page.next = next.value_or(since);
    page.hasMore = hasMore.value_or(false);
  }
  page.head = optionalInt(answer, "head");
  return page;
}

bool isJSON(const std::optional<std::string>& contentType) {
  if (!contentType) return false;
  std::string lower = *contentType;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("json") != std::string::npos;
}

}  // namespace

DriveChange::Kind::Kind(std::string_view feedText) : value_(Case::other) {
  if (feedText == "put") value_ = Case::put;
  else if (feedText == "move") value_ = Case::move;
  else if (feedText == "delete") value_ = Case::deleteItem;
  else if (feedText == "expire") value_ = Case::expire;
  else if (feedText == "access") value_ = Case::access;
  else text_ = std::string(feedText);
}

std::string DriveChange::Kind::description() const {
  switch (value_) {
    case Case::other: return text_;
    case Case::put: return "put";
    case Case::move: return "move";
    case Case::deleteItem: return "delete";
    case Case::expire: return "expire";
    case Case::access: return "access";
  }
  return text_;
}

std::optional<DriveObject> DriveChange::object() const {
  if (!etag || !sizeBytes) return std::nullopt;
  DriveObject object;
  object.path = path;
  object.etag = *etag;
  object.size = *sizeBytes;
  object.mimeType = mimeType;
  return object;
}

std::string DriveFeedAnswer::description() const {
  if (kind == Kind::unavailable) return "unavailable";
  return "page of " + std::to_string(page.changes.size()) + " changes, next " + std::to_string(page.next) +
         (page.hasMore ? ", more to come" : "");
}

std::optional<DriveFeedAnswer> DriveChangesJSON::decode(std::int64_t status,
                                                        const std::optional<std::string>& contentType,
                                                        const Data& body, std::int64_t since) const {
  if (isJSON(contentType) && status >= 200 && status <= 299) {
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // JSON is UTF-8 text, so a key that is not UTF-8 has no exact place in it.
    // A writer that checks puts U+FFFD for each bad sequence; one that passes
    // the bytes through is read the same way here, so that one such key does
    // not spoil every page that holds it. The engine takes no path with U+FFFD
    // in it for a key's exact name.
    std::string repaired;
    if (!DriveText::isValidUtf8(text)) text = repaired = DriveText::repairUtf8(text);
    const auto answer = parseJSONIfValid(text);
    if (!answer) return std::nullopt;
    std::optional<DriveFeedPage> page = readAnswer(*answer, since);
    if (!page) return std::nullopt;
    return DriveFeedAnswer::withPage(std::move(*page));
  }
  switch (status) {
    case 200:
    case 400:
    case 404:
    case 405:
    case 501:
      return DriveFeedAnswer::unavailable();
    default:
      return std::nullopt;
  }
}

}  // namespace VabeKit
