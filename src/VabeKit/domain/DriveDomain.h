#pragma once
// What the app and its File Provider extension agree on: the domain identifier
// "org/bucket", the organization's folder in the shared app-group container, and
// that folder's domain.json.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VabeKit/Data.h"
#include "VabeKit/Error.h"
#include "VabeKit/JSONShape.h"

namespace VabeKit {

// A domain identifier is the organization id, "/" and the bucket name, unescaped.
namespace DriveDomainID {

struct Parsed {
  std::string org;
  std::string bucket;
  bool operator==(const Parsed&) const = default;
};

std::string make(std::string_view org, std::string_view bucket);
// Splits at the first "/": the bucket keeps any later "/". None without a "/" or
// when either side is empty.
std::optional<Parsed> parse(std::string_view identifier);
// True for the organization id itself (the older one-domain-per-organization form)
// and for an identifier that parses with that organization.
bool belongs(std::string_view identifier, std::string_view org);

inline constexpr std::string_view ownDisplayName = "Quillmere";
// "Quillmere" for the user's own bucket, else "Quillmere (<bucket>)".
std::string displayName(std::string_view bucket, const std::optional<std::string>& own);

}  // namespace DriveDomainID

// Why a container file (or a stored key) cannot be read or written. The text names
// the source and what is wrong, and never quotes the contents: they may hold a secret.
class DriveDomainDataError : public Error {
 public:
  enum class Kind {
    empty,          // no bytes at all
    endsEarly,      // the JSON stops before it is complete (a cut-off file)
    invalidJSON,    // not JSON, at `line` and `column`
    numberTooLarge, // a number beyond what can be read (such as 1e999), at `line` and `column`
    notAnObject,    // JSON, but not an object
    missingKey,     // a required `key` is missing
    notAString,     // the value at `key` is not a JSON string
    notEncodable,   // writing: the value at `key` is not valid UTF-8
    tooDeep,        // JSON nested more deeply than any reader takes
  };

  // `source` names where the bytes came from, e.g. a file's path.
  DriveDomainDataError(std::string source, Kind kind, std::string key = {}, std::size_t line = 0,
                       std::size_t column = 0);
  DriveDomainDataError(std::string source, const JSONShapeError& shape);

  const std::string& source() const { return source_; }
  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  bool operator==(const DriveDomainDataError& other) const;

 private:
  std::string source_;
  Kind kind_;
  std::string key_;
  std::size_t line_, column_;
};

// The JSON of container files and stored keys.
namespace DriveDomainJSON {

// `source` as errors name it: a file's path in quotes.
std::string sourceOfFile(const std::filesystem::path& file);

// The JSON object in `bytes`. Throws DriveDomainDataError naming `source`.
nlohmann::json decodeObject(const Data& bytes, const std::string& source);

// A record read from the JSON object in `bytes` through its from_json.
template <class Record>
Record decode(const Data& bytes, const std::string& source) {
  nlohmann::json object = decodeObject(bytes, source);
  try {
    return object.get<Record>();
  } catch (const JSONShapeError& shape) {
    throw DriveDomainDataError(source, shape);
  }
}

// The bytes of `value`, pretty-printed with `indent` spaces or compact for -1. A
// text that is not valid UTF-8 throws DriveDomainDataError (notEncodable).
Data encode(const nlohmann::json& value, const std::string& source, int indent = -1);

}  // namespace DriveDomainJSON

// The organization's folder in the app-group container:
//   <container>/Library/Application Support/Drive/<safe org>/
// holding domain.json, credential.json and state-<safe bucket>.sqlite per bucket.
struct DriveDomainFiles {
  static constexpr std::string_view appGroup = "ZQ5R2M8WKT.io.quillmere.vabe";

  std::filesystem::path directory;

  // `domain` is the organization id.
  DriveDomainFiles(const std::filesystem::path& container, std::string_view domain);

  static std::filesystem::path root(const std::filesystem::path& container);
  std::filesystem::path config() const { return directory / "domain.json"; }
  std::filesystem::path credential() const { return directory / "credential.json"; }
  std::filesystem::path state(std::string_view bucket) const;

  // A name made fit for one path component, one Unicode scalar at a time: letters,
  // marks and numbers (general categories L, M, N) and "-", "_", "." stay; every other
  // scalar, and every invalid UTF-8 sequence, becomes one "_". A result that would
  // name the folder itself or its parent ("", ".", "..") has its dots made "_"
  // ("" becomes "_").
  static std::string safe(std::string_view name);

  // The state databases in the folder: every bucket's, and the older "state.sqlite".
  std::vector<std::filesystem::path> stores() const;

  // Deletes a state database and SQLite's companions beside it (-wal, -shm,
  // -journal) unless a connection of some process holds it: an extension or a
  // host call still at work on it. Such a one stays for a later removal; so do
  // companions without their database. Every failure, a missing file included,
  // is ignored.
  static void removeStore(const std::filesystem::path& database) noexcept;

  // Deletes an organization's folder with everything in it, its state
  // databases through removeStore: one that stays keeps its companions and the
  // folder. Every failure is ignored.
  static void removeFolder(const std::filesystem::path& folder) noexcept;

  // Writes `bytes` to `file`, readable by the owner only: missing folders are made
  // with mode 0700, and the file replaces any old one atomically with mode 0600 from
  // its first byte. Throws std::filesystem::filesystem_error.
  static void writeOwnerOnly(const Data& bytes, const std::filesystem::path& file);

  bool operator==(const DriveDomainFiles&) const = default;
};

// domain.json: the Drive's endpoint and the key that setup stored for the organization.
struct DriveDomainConfig {
  std::string endpoint;                 // "endpoint": the S3-compatible endpoint, as URL text
  std::string orgId;                    // "orgId"
  std::string accessKeyId;              // "accessKeyId": the key in credential.json
  std::optional<std::string> actsAs;    // "actsAs": the user the key was minted for

  bool operator==(const DriveDomainConfig&) const = default;

  // None when no file exists at `file`. Throws std::filesystem::filesystem_error when
  // it cannot be read, and DriveDomainDataError when it does not decode.
  static std::optional<DriveDomainConfig> loadFrom(const std::filesystem::path& file);
  // Pretty-printed with sorted keys, "actsAs" left out when absent, written owner-only.
  void saveTo(const std::filesystem::path& file) const;
};

// The JSON form: "endpoint", "orgId" and "accessKeyId" are required strings; "actsAs"
// is taken when present and not null; other keys are ignored.
void to_json(nlohmann::json& json, const DriveDomainConfig& config);
void from_json(const nlohmann::json& json, DriveDomainConfig& config);

}  // namespace VabeKit
