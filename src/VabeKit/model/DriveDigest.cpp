/*
 * Hashes files and byte strings, compares a local file with a server item by its MD5 etag, and
 * parses ISO 8601 times. The file hashers share openForReading and forEachChunk, so a file of any
 * size passes through one fixed buffer. Errors are handled in two ways: hashFileAt and fileSizeOf
 * throw, while the DriveContentTag functions are noexcept and turn every failure into "no match"
 * or nullopt.
 */
#include "VabeKit/model/DriveDigest.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

#include "platform/posix/FileDescriptor.h"

namespace VabeKit {
namespace {

constexpr std::size_t kReadChunk = 1 << 20;  // 1 MiB

// A failure to close a read-only file changes nothing, so the holder's silent close is right.
platform::FileDescriptor openForReading(const std::filesystem::path& file) {
  platform::FileDescriptor f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  // Only a read-ahead hint to the kernel, so its result is ignored: reading works the same without
  // it.
  if (f.isOpen()) ::posix_fadvise(f.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return f;
}

// Feeds the whole file to `consume` in reads of up to 1 MiB through one reused
// buffer. Gives false, with errno set, when a read fails.
template <class Consume>
bool forEachChunk(int fd, Consume&& consume) {
  // Left uninitialized on purpose, as `consume` sees only the `n` bytes that read() just filled.
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kReadChunk);
    if (n < 0) {
      // A signal interrupted the call before any data arrived; nothing was consumed, so reading
      // again loses no bytes.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    consume(buffer.get(), static_cast<std::size_t>(n));
  }
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads exactly `count` decimal digits at `at`, advancing it.
bool digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
  // Relies on `at` never passing the end, otherwise the unsigned subtraction would wrap. On
  // failure `at` may already have moved, so callers give up rather than try another form.
  if (text.size() - at < count) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i, ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool literal(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

Digest32 DriveSHA256::finalize() const {
  Digest32 out{};
  hasher.finish(out.data());
  return out;
}

Digest32 DriveSHA256::hash(const Data& bytes) {
  DriveSHA256 h;
  h.update(bytes);
  return h.finalize();
}

Digest32 DriveSHA256::hash(std::string_view bytes) {
  DriveSHA256 h;
  h.update(bytes);
  return h.finalize();
}

Digest32 DriveSHA256::hashFileAt(const std::filesystem::path& file) {
  const platform::FileDescriptor f = openForReading(file);
  if (!f.isOpen()) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  DriveSHA256 h;
  if (!forEachChunk(f.get(), [&](const std::uint8_t* bytes, std::size_t count) { h.update(bytes, count); }))
    throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
  return h.finalize();
}

Digest32 DriveHMAC::sha256(std::string_view key, std::string_view message) {
  return platform::hmacSha256(key.data(), key.size(), message.data(), message.size());
}

std::string lowercaseHex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(count * 2, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return out;
}

// True means the contents are proven equal; false means different or not known. An etag with a
// dash is the usual form for multipart uploads and is not the MD5 of the whole object, so it
// cannot be compared.
bool DriveContentTag::same(const std::filesystem::path& file, const DriveItem& item) noexcept {
  // Shape and size come first: they rule out most files without reading a byte.
  if (!item.etag || item.etag->size() != 32 || item.etag->find('-') != std::string::npos) return false;
  if (!item.size) return false;
  try {
    if (fileSizeOf(file) != *item.size) return false;
    const platform::FileDescriptor f = openForReading(file);
    if (!f.isOpen()) return false;
    platform::Digest md5(platform::Digest::Algorithm::md5);
    // A read that fails part-way leaves the contents unknown, which is not a match.
    if (!forEachChunk(f.get(), [&](const std::uint8_t* bytes, std::size_t count) { md5.update(bytes, count); }))
      return false;
    std::uint8_t digest[32];
    const std::size_t length = md5.finish(digest);
    const std::string hex = lowercaseHex(digest, length);
    // MD5 gives 16 bytes and so 32 hex digits, the etag length checked above, which keeps the
    // index in range. Only the etag needs lowering, since lowercaseHex already gives lower case.
    for (std::size_t i = 0; i < hex.size(); ++i)
      if (hex[i] != lowerAscii((*item.etag)[i])) return false;
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> DriveContentTag::plainEtagIfUnchanged(const std::filesystem::path& file,
                                                                 std::string_view sha256Hex) noexcept {
  try {
    const platform::FileDescriptor f = openForReading(file);
    if (!f.isOpen()) return std::nullopt;
    DriveSHA256 sha256;
    platform::Digest md5(platform::Digest::Algorithm::md5);
    // Both digests are fed from the same read, so the MD5 describes exactly the bytes that the
    // SHA-256 vouches for. Two passes could see different contents if the file changed in between.
    if (!forEachChunk(f.get(), [&](const std::uint8_t* bytes, std::size_t count) {
          sha256.update(bytes, count);
          md5.update(bytes, count);
        }))
      return std::nullopt;
    // The comparison is exact, so `sha256Hex` must be in lower case to match.
    if (lowercaseHex(sha256.finalize()) != sha256Hex) return std::nullopt;
    std::uint8_t digest[32];
    return lowercaseHex(digest, md5.finish(digest));
  } catch (...) {
    return std::nullopt;
  }
}

// Follows symbolic links, as opening the file for hashing does, so size and contents belong to the
// same file.
std::int64_t fileSizeOf(const std::filesystem::path& file) {
  struct stat attributes {};
  if (::stat(file.c_str(), &attributes) != 0)
    throw std::filesystem::filesystem_error("cannot read the attributes of the file", file,
                                            std::error_code(errno, std::generic_category()));
  return static_cast<std::int64_t>(attributes.st_size);
}

std::optional<platform::Date> ISO8601::parse(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  int y, mo, d, h, mi, s;
  if (!(digits(text, at, 4, y) && literal(text, at, '-') && digits(text, at, 2, mo) && literal(text, at, '-') &&
        digits(text, at, 2, d) && literal(text, at, 'T') && digits(text, at, 2, h) && literal(text, at, ':') &&
        digits(text, at, 2, mi) && literal(text, at, ':') && digits(text, at, 2, s)))
    return std::nullopt;
  const year_month_day day{year{y}, month{static_cast<unsigned>(mo)}, std::chrono::day{static_cast<unsigned>(d)}};
  // day.ok() rejects dates such as February 30. A leap second, written as 60, is refused too.
  if (!day.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;

  // Fractional seconds, kept to the digit rather than rounded to milliseconds.
  double fraction = 0;
  if (literal(text, at, '.')) {
    std::uint64_t numerator = 0, denominator = 1;
    const std::size_t start = at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      // The loop still steps over the extra digits, so they are accepted but ignored. Eighteen
      // digits also keep both counters within 64 bits.
      if (at - start >= 18) continue;  // beyond what a double can tell apart
      numerator = numerator * 10 + static_cast<std::uint64_t>(text[at] - '0');
      denominator *= 10;
    }
    if (at == start) return std::nullopt;
    fraction = static_cast<double>(numerator) / static_cast<double>(denominator);
  }

  int offset = 0;
  if (literal(text, at, 'Z')) {
    offset = 0;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at++] == '-' ? -1 : 1;
    int oh, om;
    if (!(digits(text, at, 2, oh) && literal(text, at, ':') && digits(text, at, 2, om)) || oh > 23 || om > 59)
      return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    // A time zone is mandatory: a text without one names no definite moment.
    return std::nullopt;
  }
  // Anything left after the zone, even a space, makes the text invalid.
  if (at != text.size()) return std::nullopt;

  // The offset is subtracted to reach UTC. "2025-03-07T09:05:00.25+02:00" has 32700 seconds of
  // local time and an offset of 7200, giving 25500, which is 07:05:00 UTC; the fraction 25/100 is
  // added last.
  const std::int64_t whole = static_cast<std::int64_t>(sys_days(day).time_since_epoch().count()) * 86400 +
                             h * 3600 + mi * 60 + s - offset;
  return platform::dateFromSeconds(static_cast<double>(whole) + fraction);
}

// Removes all trailing slashes, so "a//" gives "a" and "/" gives an empty string.
std::string trimmingSlash(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace VabeKit
