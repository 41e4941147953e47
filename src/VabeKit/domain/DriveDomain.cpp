#include "VabeKit/domain/DriveDomain.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/posix/OwnerOnlyFiles.h"

namespace VabeKit {
namespace fs = std::filesystem;

// MARK: - Domain identifiers

std::string DriveDomainID::make(std::string_view org, std::string_view bucket) {
  std::string identifier(org);
  identifier += '/';
  identifier += bucket;
  return identifier;
}

std::optional<DriveDomainID::Parsed> DriveDomainID::parse(std::string_view identifier) {
  auto slash = identifier.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view org = identifier.substr(0, slash), bucket = identifier.substr(slash + 1);
  if (org.empty() || bucket.empty()) return std::nullopt;
  return Parsed{std::string(org), std::string(bucket)};
}

bool DriveDomainID::belongs(std::string_view identifier, std::string_view org) {
  if (identifier == org) return true;
  auto parsed = parse(identifier);
  return parsed && parsed->org == org;
}

std::string DriveDomainID::displayName(std::string_view bucket, const std::optional<std::string>& own) {
  if (own && *own == bucket) return std::string(ownDisplayName);
  return std::string(ownDisplayName) + " (" + std::string(bucket) + ")";
}

// MARK: - Errors

namespace {

std::string problem(DriveDomainDataError::Kind kind, const std::string& key, std::size_t line,
                    std::size_t column) {
  using Kind = DriveDomainDataError::Kind;
  auto at = " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
  switch (kind) {
    case Kind::empty: return "it is empty";
    case Kind::endsEarly: return "its JSON ends before it is complete" + at;
    case Kind::invalidJSON: return "it is not valid JSON" + at;
    case Kind::numberTooLarge: return "it holds a number too large to read" + at;
    case Kind::notAnObject: return "it does not hold a JSON object";
    case Kind::missingKey: return "the key \"" + key + "\" is missing";
    case Kind::notAString: return "the value of \"" + key + "\" is not a text";
    case Kind::notEncodable: return "the value of \"" + key + "\" is not valid UTF-8";
  }
  return "it is damaged";
}

std::string describe(const std::string& source, DriveDomainDataError::Kind kind, const std::string& key,
                     std::size_t line, std::size_t column) {
  const char* verb = kind == DriveDomainDataError::Kind::notEncodable ? "Cannot write " : "Cannot read ";
  return verb + source + ": " + problem(kind, key, line, column) + ".";
}

// Line and column (from 1) of the byte at which the parser stopped; `byte` counts from
// 1 and is one past the end when the input ran out.
std::pair<std::size_t, std::size_t> lineAndColumn(const Data& bytes, std::size_t byte) {
  auto stop = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(byte == 0 ? std::size_t{0} : byte - 1, bytes.size()));
  auto lineStart = std::find(std::make_reverse_iterator(stop), bytes.rend(), '\n').base();
  return {1 + static_cast<std::size_t>(std::count(bytes.begin(), stop, '\n')),
          1 + static_cast<std::size_t>(stop - lineStart)};
}

// Where the parser stopped in `bytes` (from 1; one past the end when the input ran
// out), found by reading them again with a handler that only notes the failure.
std::size_t failurePosition(const Data& bytes) {
  struct Finder final : nlohmann::json_sax<nlohmann::json> {
    std::size_t position = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::json::exception&) override {
      position = at;
      return false;
    }
  } finder;
  nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &finder);
  return finder.position;
}

DriveDomainDataError::Kind kindOf(JSONShapeError::Kind kind) {
  switch (kind) {
    case JSONShapeError::Kind::notAnObject: return DriveDomainDataError::Kind::notAnObject;
    case JSONShapeError::Kind::missingKey: return DriveDomainDataError::Kind::missingKey;
    case JSONShapeError::Kind::notAString: return DriveDomainDataError::Kind::notAString;
    case JSONShapeError::Kind::notJSON:
    case JSONShapeError::Kind::wrongType:
    case JSONShapeError::Kind::dataCorrupted: break;
  }
  return DriveDomainDataError::Kind::notAnObject;
}

}  // namespace

DriveDomainDataError::DriveDomainDataError(std::string source, Kind kind, std::string key, std::size_t line,
                                           std::size_t column)
    : Error(describe(source, kind, key, line, column)),
      source_(std::move(source)),
      kind_(kind),
      key_(std::move(key)),
      line_(line),
      column_(column) {}

DriveDomainDataError::DriveDomainDataError(std::string source, const JSONShapeError& shape)
    : DriveDomainDataError(std::move(source), kindOf(shape.kind()), shape.key()) {}

bool DriveDomainDataError::operator==(const DriveDomainDataError& other) const {
  return source_ == other.source_ && kind_ == other.kind_ && key_ == other.key_ && line_ == other.line_ &&
         column_ == other.column_;
}

// MARK: - JSON

std::string DriveDomainJSON::sourceOfFile(const fs::path& file) { return "\"" + file.string() + "\""; }

nlohmann::json DriveDomainJSON::decodeObject(const Data& bytes, const std::string& source) {
  using Kind = DriveDomainDataError::Kind;
  if (bytes.empty()) throw DriveDomainDataError(source, Kind::empty);
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception& failure) {
    // The library's own texts quote the bytes it last read, which may be part of a
    // secret; only the kind of failure and its position are passed on.
    const std::size_t byte = failurePosition(bytes);
    auto [line, column] = lineAndColumn(bytes, byte);
    Kind kind = byte > bytes.size() ? Kind::endsEarly : Kind::invalidJSON;
    if (dynamic_cast<const nlohmann::json::out_of_range*>(&failure)) kind = Kind::numberTooLarge;
    throw DriveDomainDataError(source, kind, "", line, column);
  }
  if (!value.is_object()) throw DriveDomainDataError(source, Kind::notAnObject);
  return value;
}

Data DriveDomainJSON::encode(const nlohmann::json& value, const std::string& source, int indent) {
  try {
    return dataFromString(value.dump(indent));
  } catch (const nlohmann::json::type_error&) {
    // Only text that is not UTF-8 fails to encode; name its key, not its bytes.
    std::string key;
    if (value.is_object()) {
      for (const auto& [name, member] : value.items()) {
        try {
          (void)nlohmann::json(name).dump();
          (void)member.dump();
        } catch (const nlohmann::json::type_error&) {
          key = name;
          break;
        }
      }
    }
    throw DriveDomainDataError(source, DriveDomainDataError::Kind::notEncodable, key);
  }
}

// MARK: - Container files

DriveDomainFiles::DriveDomainFiles(const fs::path& container, std::string_view domain)
    : directory(root(container) / safe(domain)) {}

fs::path DriveDomainFiles::root(const fs::path& container) {
  return container / "Library" / "Application Support" / "Drive";
}

fs::path DriveDomainFiles::state(std::string_view bucket) const {
  return directory / ("state-" + safe(bucket) + ".sqlite");
}

std::string DriveDomainFiles::safe(std::string_view name) {
  std::string result;
  result.reserve(name.size());
  const char* text = name.data();
  // Longer names cannot be a path component anyway; ICU counts in 32 bits.
  const int32_t length = static_cast<int32_t>(std::min<std::size_t>(name.size(), INT32_MAX));
  int32_t index = 0;
  while (index < length) {
    const int32_t start = index;
    UChar32 scalar;
    U8_NEXT(text, index, length, scalar);
    bool letterMarkOrNumber =
        scalar >= 0 && (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    bool keep = letterMarkOrNumber || scalar == '-' || scalar == '_' || scalar == '.';
    if (keep)
      result.append(text + start, static_cast<std::size_t>(index - start));
    else
      result += '_';
  }
  // "." and ".." would put the files in the Drive root or above it.
  if (result.empty() || result == "." || result == "..") {
    std::replace(result.begin(), result.end(), '.', '_');
    if (result.empty()) result = "_";
  }
  return result;
}

void DriveDomainFiles::removeStore(const fs::path& database) noexcept {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    fs::path file = database;
    file += suffix;
    fs::remove(file, ignored);
  }
}

void DriveDomainFiles::writeOwnerOnly(const Data& bytes, const fs::path& file) {
  if (file.has_parent_path()) platform::createDirectoriesOwnerOnly(file.parent_path());
  platform::writeFileAtomicallyOwnerOnly(bytes, file);
}

// MARK: - domain.json

void to_json(nlohmann::json& json, const DriveDomainConfig& config) {
  json = nlohmann::json{{"endpoint", config.endpoint}, {"orgId", config.orgId}, {"accessKeyId", config.accessKeyId}};
  if (config.actsAs) json["actsAs"] = *config.actsAs;
}

void from_json(const nlohmann::json& json, DriveDomainConfig& config) {
  config.endpoint = requiredString(json, "endpoint");
  config.orgId = requiredString(json, "orgId");
  config.accessKeyId = requiredString(json, "accessKeyId");
  config.actsAs = optionalString(json, "actsAs");
}

std::optional<DriveDomainConfig> DriveDomainConfig::loadFrom(const fs::path& file) {
  auto bytes = platform::readFileIfPresent(file);
  if (!bytes) return std::nullopt;
  return DriveDomainJSON::decode<DriveDomainConfig>(*bytes, DriveDomainJSON::sourceOfFile(file));
}

void DriveDomainConfig::saveTo(const fs::path& file) const {
  // nlohmann keeps object keys sorted, which is the order the file promises.
  Data bytes = DriveDomainJSON::encode(nlohmann::json(*this), DriveDomainJSON::sourceOfFile(file), 2);
  DriveDomainFiles::writeOwnerOnly(bytes, file);
}

}  // namespace VabeKit
