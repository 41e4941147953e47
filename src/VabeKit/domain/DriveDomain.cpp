/*
 * Turns organizations and buckets into domain identifiers and file paths, and reads, writes and
 * clears what lies in an organization's container folder. Bytes read pass through the JSON parser
 * and an object check before any key is looked at, and failures become a DriveDomainDataError
 * whose text says what is wrong without quoting the content. Writing encodes the whole value first
 * and then replaces the file. Names pass through `safe` before they become path components, and
 * the database endings decide what listing and clearing treat as a state database.
 */
#include "VabeKit/domain/DriveDomain.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "VabeKit/model/DriveSyncStateFiles.h"
#include "platform/foundation/JSONSerialization.h"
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

// Cuts at the first slash, so a bucket may contain slashes but an organization may not: "acme/a/b"
// gives "acme" and "a/b". An identifier without a slash, or with an empty half such as "acme/",
// gives none.
std::optional<DriveDomainID::Parsed> DriveDomainID::parse(std::string_view identifier) {
  auto slash = identifier.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view org = identifier.substr(0, slash), bucket = identifier.substr(slash + 1);
  if (org.empty() || bucket.empty()) return std::nullopt;
  return Parsed{std::string(org), std::string(bucket)};
}

// Accepts the bare organization id as well as "org/bucket". The parsed organization is compared
// whole, so "acme2/files" does not belong to "acme" although it starts with it.
bool DriveDomainID::belongs(std::string_view identifier, std::string_view org) {
  if (identifier == org) return true;
  auto parsed = parse(identifier);
  return parsed && parsed->org == org;
}

// The organization's own bucket goes by the plain name; another one, or any bucket while `own` is
// unknown, has its name added in parentheses to tell the entries apart.
std::string DriveDomainID::displayName(std::string_view bucket, const std::optional<std::string>& own) {
  if (own && *own == bucket) return std::string(ownDisplayName);
  return std::string(ownDisplayName) + " (" + std::string(bucket) + ")";
}

// MARK: - Errors

namespace {

// Gives the clause after the colon. `key` matters just for the three kinds that quote it, and the
// position for the three that append `at`; for the rest these arguments are ignored.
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
    case Kind::tooDeep:
      return "its JSON is nested more than " + std::to_string(platform::JSONSerialization::maxDepth) + " levels deep";
  }
  return "it is damaged";
}

// Of the kinds, notEncodable alone arises while writing, hence the other verb. A full text: Cannot
// read "/x/domain.json": the key "orgId" is missing.
std::string describe(const std::string& source, DriveDomainDataError::Kind kind, const std::string& key,
                     std::size_t line, std::size_t column) {
  const char* verb = kind == DriveDomainDataError::Kind::notEncodable ? "Cannot write " : "Cannot read ";
  return verb + source + ": " + problem(kind, key, line, column) + ".";
}

// Line and column (from 1) of the byte at which the parser stopped; `byte` counts from
// 1 and is one past the end when the input ran out.
std::pair<std::size_t, std::size_t> lineAndColumn(const Data& bytes, std::size_t byte) {
  auto stop = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(byte == 0 ? std::size_t{0} : byte - 1, bytes.size()));
  // The backward search's base() is the byte just after the line feed found, or the beginning when
  // there is none.
  auto lineStart = std::find(std::make_reverse_iterator(stop), bytes.rend(), '\n').base();
  return {1 + static_cast<std::size_t>(std::count(bytes.begin(), stop, '\n')),
          1 + static_cast<std::size_t>(stop - lineStart)};
}

DriveDomainDataError::Kind kindOf(JSONShapeError::Kind kind) {
  switch (kind) {
    case JSONShapeError::Kind::notAnObject: return DriveDomainDataError::Kind::notAnObject;
    case JSONShapeError::Kind::missingKey: return DriveDomainDataError::Kind::missingKey;
    case JSONShapeError::Kind::notAString: return DriveDomainDataError::Kind::notAString;
    case JSONShapeError::Kind::tooDeep: return DriveDomainDataError::Kind::tooDeep;
    // These have no counterpart among the data error's kinds and come out as notAnObject below.
    case JSONShapeError::Kind::notJSON:
    case JSONShapeError::Kind::wrongType:
    case JSONShapeError::Kind::dataCorrupted: break;
  }
  return DriveDomainDataError::Kind::notAnObject;
}

}  // namespace

// The base class is initialized before the members, so `describe` reads `source` and `key` while
// they still hold their text; the moves come after.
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
  // Caught before parsing, so an empty file is called empty instead of JSON that ends early.
  if (bytes.empty()) throw DriveDomainDataError(source, Kind::empty);
  auto read = platform::JSONSerialization::read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (auto* failure = std::get_if<platform::JSONSerialization::ReadFailure>(&read)) {
    // Only the kind of failure and its position are passed on, never the bytes
    // around it, which may be part of a secret.
    using Failure = platform::JSONSerialization::ReadFailure::Kind;
    // Leaves before the position is worked out, as the text for this kind states the depth limit
    // and no line.
    if (failure->kind == Failure::tooDeep) throw DriveDomainDataError(source, Kind::tooDeep);
    auto [line, column] = lineAndColumn(bytes, failure->position);
    const Kind kind = failure->kind == Failure::endsEarly        ? Kind::endsEarly
                      : failure->kind == Failure::numberTooLarge ? Kind::numberTooLarge
                                                                 : Kind::invalidJSON;
    throw DriveDomainDataError(source, kind, "", line, column);
  }
  auto& value = std::get<nlohmann::json>(read);
  if (!value.is_object()) throw DriveDomainDataError(source, Kind::notAnObject);
  // `value` refers into the variant, so without the move the whole tree would be copied.
  return std::move(value);
}

Data DriveDomainJSON::encode(const nlohmann::json& value, const std::string& source, int indent) {
  try {
    return dataFromString(value.dump(indent));
  } catch (const nlohmann::json::type_error&) {
    // Only text that is not UTF-8 fails to encode; name its key, not its bytes.
    std::string key;
    // Dumps the members one by one to find the first that fails. Just the top-level key is named:
    // bad text at "b" inside "a" is reported as "a". When the value is no object, the key stays
    // empty.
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

// The ".sqlite" ending is what `stores` and `removeFolder` recognize a database by, so it must
// change together with isStoreName.
fs::path DriveDomainFiles::state(std::string_view bucket) const {
  return directory / ("state-" + safe(bucket) + ".sqlite");
}

// Makes one path component of any name: letters, marks and numbers of every script stay, as do
// "-", "_" and ".", and each other code point turns into one "_". "a b/c" becomes "a_b_c", so no
// separator gets through.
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
    // Moves `index` past one whole code point, so the bytes from `start` to `index` can be copied
    // unchanged. Malformed UTF-8 yields a negative scalar, which fails the test below and becomes
    // "_".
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
    // "." becomes "_" and ".." becomes "__"; an empty name is unaffected here and gets its "_" on
    // the next line.
    std::replace(result.begin(), result.end(), '.', '_');
    if (result.empty()) result = "_";
  }
  return result;
}

namespace {

bool isStoreName(const std::string& name) { return name.ends_with(".sqlite"); }

// Whether `name` is what SQLite keeps beside a state database.
bool isCompanionName(const std::string& name) {
  // The rest of the name must itself be a store name: with a suffix "-wal", "state-x.sqlite-wal"
  // matches and "notes-wal" does not.
  for (const char* suffix : stateDatabaseCompanions)
    if (name.ends_with(suffix) && isStoreName(name.substr(0, name.size() - std::char_traits<char>::length(suffix))))
      return true;
  return false;
}

}  // namespace

// Lists as far as it can: a folder that is missing or cannot be opened gives an empty list instead
// of an error. The order is the directory's own, so callers must not rely on it.
std::vector<fs::path> DriveDomainFiles::stores() const {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error))
    if (isStoreName(entry->path().filename().string()) && entry->is_regular_file(error)) found.push_back(entry->path());
  return found;
}

void DriveDomainFiles::removeStore(const fs::path& database) noexcept { removeStateDatabaseUnlessHeld(database); }

// Databases go through removeStore, everything else is collected and deleted after the listing.
// Failures are dropped, so a caller that needs to know whether the folder is gone has to look.
void DriveDomainFiles::removeFolder(const fs::path& folder) noexcept {
  std::error_code error;
  std::vector<fs::path> others;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (isStoreName(name)) removeStore(entry->path());
    else if (!isCompanionName(name)) others.push_back(entry->path());
  }
  for (const auto& other : others) fs::remove_all(other, error);
  // Only once empty: a database that stayed keeps its folder.
  fs::remove(folder, error);
}

void DriveDomainFiles::writeOwnerOnly(const Data& bytes, const fs::path& file) {
  // A bare file name has no parent path, and there is then no folder to make.
  if (file.has_parent_path()) platform::createDirectoriesOwnerOnly(file.parent_path());
  platform::writeFileAtomicallyOwnerOnly(bytes, file);
}

// MARK: - domain.json

void to_json(nlohmann::json& json, const DriveDomainConfig& config) {
  json = nlohmann::json{{"endpoint", config.endpoint}, {"orgId", config.orgId}, {"accessKeyId", config.accessKeyId}};
  // Left out when unset, so the file holds no null for it.
  if (config.actsAs) json["actsAs"] = *config.actsAs;
}

// The key names must match those in to_json; renaming one on either side makes files already
// stored unreadable.
void from_json(const nlohmann::json& json, DriveDomainConfig& config) {
  config.endpoint = requiredString(json, "endpoint");
  config.orgId = requiredString(json, "orgId");
  config.accessKeyId = requiredString(json, "accessKeyId");
  config.actsAs = optionalString(json, "actsAs");
}

std::optional<DriveDomainConfig> DriveDomainConfig::loadFrom(const fs::path& file) {
  auto bytes = platform::readFileIfPresent(file);
  // No file means not configured and gives none; a file that exists has to decode.
  if (!bytes) return std::nullopt;
  return DriveDomainJSON::decode<DriveDomainConfig>(*bytes, DriveDomainJSON::sourceOfFile(file));
}

void DriveDomainConfig::saveTo(const fs::path& file) const {
  // nlohmann keeps object keys sorted, which is the order the file promises.
  Data bytes = DriveDomainJSON::encode(nlohmann::json(*this), DriveDomainJSON::sourceOfFile(file), 2);
  DriveDomainFiles::writeOwnerOnly(bytes, file);
}

}  // namespace VabeKit
