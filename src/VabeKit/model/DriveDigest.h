#pragma once
// Digests and hex text shared by the object store client and the engine, the
// same-contents test for local files, file sizes, ISO 8601 dates and slash trimming.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VabeKit/Data.h"
#include "VabeKit/model/DriveItem.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Date.h"

namespace VabeKit {

using Digest32 = std::array<std::uint8_t, 32>;

// Incremental SHA-256. Copying the value copies the running state.
struct DriveSHA256 {
  platform::Digest hasher{platform::Digest::Algorithm::sha256};

  void update(const void* bytes, std::size_t count) { hasher.update(bytes, count); }
  void update(const Data& bytes) { hasher.update(bytes.data(), bytes.size()); }
  void update(std::string_view bytes) { hasher.update(bytes.data(), bytes.size()); }
  Digest32 finalize() const;

  static Digest32 hash(const Data& bytes);
  static Digest32 hash(std::string_view bytes);
  // Streams the file in 1 MiB reads; throws std::system_error when it cannot be opened or read.
  static Digest32 hashFileAt(const std::filesystem::path& file);

  static constexpr std::string_view emptyHex =
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
};

namespace DriveHMAC {
Digest32 sha256(std::string_view key, std::string_view message);
inline Digest32 sha256(const Data& key, std::string_view message) {
  return sha256(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), message);
}
}  // namespace DriveHMAC

std::string lowercaseHex(const std::uint8_t* bytes, std::size_t count);
inline std::string lowercaseHex(const Data& bytes) { return lowercaseHex(bytes.data(), bytes.size()); }
template <std::size_t N>
std::string lowercaseHex(const std::array<std::uint8_t, N>& bytes) { return lowercaseHex(bytes.data(), N); }

namespace DriveContentTag {
// Whether the file already holds the item's stored contents: the item's etag must
// be a plain MD5 (32 hex digits, so never a multipart etag), its size the file's,
// and the file's MD5 the etag in any case. Every failure gives false.
bool same(const std::filesystem::path& file, const DriveItem& item) noexcept;
// The etag a store gives the object one PUT of the file made (the MD5 of its
// bytes, lowercase hex), provided the file still holds the bytes whose SHA-256
// is `sha256Hex`, the ones that went; none when it changed or cannot be read.
std::optional<std::string> plainEtagIfUnchanged(const std::filesystem::path& file, std::string_view sha256Hex) noexcept;
}  // namespace DriveContentTag

// The size in bytes of the file at `file` (a final symbolic link is followed);
// throws std::filesystem::filesystem_error when its attributes cannot be read.
std::int64_t fileSizeOf(const std::filesystem::path& file);

namespace ISO8601 {
// Internet date-time text, "2025-03-07T09:05:00Z" or "2025-03-07T10:05:00.123+01:00",
// with or without fractional seconds; nothing for text of any other form.
std::optional<platform::Date> parse(std::string_view text);
}  // namespace ISO8601

// The text without its trailing "/"s.
std::string trimmingSlash(std::string_view text);

}  // namespace VabeKit
