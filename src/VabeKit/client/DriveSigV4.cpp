/*
 * Computes the headers that authenticate one request under AWS Signature Version 4. sign() relies
 * on canonical(), which checks the headers, writes the request in its canonical form, hashes that
 * into the string to sign, and signs it with a key derived from the secret. The derived keys sit
 * in a small cache shared by the whole process and guarded by a mutex; the rest of the work
 * depends on the signer, the request and the date. The header values and the payload hash that are
 * signed must match what is sent, so sign() takes the date from the same Parts that produced the
 * signature.
 */
#include "VabeKit/client/DriveSigV4.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveS3Error.h"

namespace VabeKit {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Works byte by byte, so a multi-byte character becomes several escapes: "a b/é" in UTF-8 gives
// "a%20b%2F%C3%A9". The signature scheme requires uppercase hex digits, as the escapes are part of
// the hashed text.
void appendEncoded(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
}

// An HTTP field name: one or more token characters.
bool isToken(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Changes A to Z only and ignores the locale, so the signed names come out the same in any
// environment.
std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

[[noreturn]] void refuse(const std::string& why) {
  throw DriveS3Error::transport("the request could not be sent: " + why);
}

// A CR or LF in a header would let one value start another header on the
// wire; a NUL cuts it short. Such a request is refused, never signed or sent.
void checkHeaders(const SigV4Signer::Headers& headers) {
  std::vector<std::string> lowered;
  lowered.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    if (!isToken(name)) refuse("a header name is not a valid HTTP field name");
    // The length 3 is needed because the NUL would otherwise end the literal and not be searched
    // for.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      refuse("the header \"" + name + "\" holds a line break or a NUL character");
    lowered.push_back(asciiLowercase(name));
  }
  // The header map compares names by case, so "Range" and "range" can both be in it. Once
  // lowercased and sorted, such a pair stands side by side for adjacent_find.
  std::sort(lowered.begin(), lowered.end());
  auto twice = std::adjacent_find(lowered.begin(), lowered.end());
  if (twice != lowered.end()) refuse("the header \"" + *twice + "\" is given twice");
}

// Runs of blanks and tabs become one blank; leading and trailing ones vanish.
std::string cleanValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool pendingBlank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // A blank is written only when another character follows, and not while the output is empty:
      // "  a \t b " becomes "a b".
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out.push_back(' ');
    pendingBlank = false;
    out.push_back(c);
  }
  return out;
}

// The view borrows the digest's bytes, so it must not outlive the digest.
std::string_view asText(const Digest32& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A signing key holds for one secret, day, region and service, yet deriving it
// costs four HMACs, more than the rest of a signature. The few keys in use are
// kept for the process; replaced entries are wiped.
class SigningKeyCache {
 public:
  // Returns a copy of the key, so a caller can wipe its own without touching the cache.
  Digest32 keyFor(const std::string& secret, std::string_view dateStamp, std::string_view region,
                  std::string_view service) {
    {
      std::lock_guard lock(mutex_);
      for (const Entry& e : entries_)
        if (e.filled && e.dateStamp == dateStamp && e.region == region && e.service == service && e.secret == secret)
          return e.key;
    }
    // Derived with the lock released, so that other threads need not wait for the HMACs. Two
    // threads that miss together both derive the key, and equal entries then take two slots.
    Digest32 key = SigV4Signer::signingKey(secret, dateStamp, region, service);
    std::lock_guard lock(mutex_);
    // Slots are reused in turn: with eight of them, the ninth key stored replaces the first.
    Entry& slot = entries_[next_++ % entries_.size()];
    // Wiped before the assignment, which may otherwise release or overwrite the old secret's
    // buffer without clearing all of it.
    slot.wipe();
    slot = Entry{true, secret, std::string(dateStamp), std::string(region), std::string(service), key};
    return key;
  }

  ~SigningKeyCache() {
    for (Entry& e : entries_) e.wipe();
  }

 private:
  struct Entry {
    bool filled = false;
    std::string secret, dateStamp, region, service;
    Digest32 key{};
    void wipe() {
      // OPENSSL_cleanse is used because a plain memset on memory about to be dropped may be
      // optimised away.
      OPENSSL_cleanse(secret.data(), secret.size());
      OPENSSL_cleanse(key.data(), key.size());
      filled = false;
    }
  };
  // Guards both the entries and next_.
  std::mutex mutex_;
  std::array<Entry, 8> entries_;
  std::size_t next_ = 0;
};

SigningKeyCache& signingKeys() {
  static SigningKeyCache cache;
  return cache;
}

}  // namespace

Digest32 SigV4Signer::signingKey(std::string_view secret, std::string_view dateStamp, std::string_view region,
                                 std::string_view service) {
  std::string seed;
  // Reserving the full size keeps the appends from reallocating, which would leave a copy of the
  // secret in freed memory that the wipe below does not reach.
  seed.reserve(4 + secret.size());
  seed.append("AWS4").append(secret);
  Digest32 key = DriveHMAC::sha256(seed, dateStamp);
  OPENSSL_cleanse(seed.data(), seed.size());
  // Each digest becomes the key of the next HMAC, so the order day, region, service,
  // "aws4_request" is fixed by the scheme. The old key is read in full before the result is
  // assigned over it.
  key = DriveHMAC::sha256(asText(key), region);
  key = DriveHMAC::sha256(asText(key), service);
  key = DriveHMAC::sha256(asText(key), "aws4_request");
  return key;
}

// Names must be added in lowercase, since canonical() lowercases a header before looking it up. A
// header listed here is still sent by sign(); it is just not covered by the signature.
const std::set<std::string, std::less<>>& SigV4Signer::unsignedHeaders() {
  static const std::set<std::string, std::less<>> names = {
      "authorization", "content-length", "user-agent", "accept-encoding", "connection", "expect", "transfer-encoding",
  };
  return names;
}

// Encodes "/" as well, which suits query names and values; uriEncodePath keeps the slashes. The
// reserve covers the worst case of three characters per byte.
std::string SigV4Signer::uriEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  appendEncoded(out, text);
  return out;
}

// Encodes the pieces between slashes and keeps empty ones, so "a//b c" gives "a//b%20c". The input
// must be unencoded: a "%" already there would become "%25".
std::string SigV4Signer::uriEncodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size() * 3);
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    appendEncoded(out, path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

std::string SigV4Signer::canonicalQuery(const QueryPairs& pairs) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(pairs.size());
  for (const auto& [name, value] : pairs) encoded.emplace_back(uriEncode(name), uriEncode(value));
  // Sorting follows encoding because the order is that of the encoded text: "-" comes before "/"
  // as written, but "%2F" comes before "-". Equal names are ordered by value.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    // The "=" is written for an empty value too: ("uploads", "") and ("prefix", "a b") give
    // "prefix=a%20b&uploads=".
    out.append(name).push_back('=');
    out.append(value);
  }
  return out;
}

std::string SigV4Signer::amzDate(platform::Date date) {
  // Truncate to the second: 23:59:59.9 is still 23:59:59.
  auto seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Breaks the time down in UTC, as the trailing "Z" states, giving for example
  // "19941106T084937Z".
  gmtime_r(&t, &tm);
  char text[80];  // room for any int the format could print
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

SigV4Signer::Parts SigV4Signer::canonical(const Request& request, platform::Date at) const {
  checkHeaders(request.headers);

  Parts parts;
  parts.amzDate = amzDate(at);
  // The first eight characters are the day, such as "19941106". This is a view into parts.amzDate,
  // which must stay unchanged while it is used.
  const std::string_view dateStamp = std::string_view(parts.amzDate).substr(0, 8);

  std::vector<std::pair<std::string, std::string>> canonicalHeaders;
  canonicalHeaders.reserve(request.headers.size() + 3);
  for (const auto& [name, value] : request.headers) {
    std::string lower = asciiLowercase(name);
    // The last three names are added below with the signer's own values; letting them through here
    // would list them twice.
    if (unsignedHeaders().contains(lower) || lower == "host" || lower == "x-amz-date" ||
        lower == "x-amz-content-sha256")
      continue;
    canonicalHeaders.emplace_back(std::move(lower), cleanValue(value));
  }
  canonicalHeaders.emplace_back("host", request.host);
  canonicalHeaders.emplace_back("x-amz-date", parts.amzDate);
  canonicalHeaders.emplace_back("x-amz-content-sha256", request.payloadHash);
  // Names are unique by now, because checkHeaders refused duplicates and the signer's own names
  // were skipped, so comparing names alone settles the order.
  std::sort(canonicalHeaders.begin(), canonicalHeaders.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string& cr = parts.canonicalRequest;
  cr.reserve(512);
  cr.append(request.method).push_back('\n');
  // Taken as the URL carries it and not encoded again; an empty path is signed as "/".
  cr.append(request.encodedPath.empty() ? std::string_view("/") : std::string_view(request.encodedPath));
  cr.push_back('\n');
  cr.append(canonicalQuery(request.query)).push_back('\n');
  for (const auto& [name, value] : canonicalHeaders) {
    cr.append(name).push_back(':');
    cr.append(value).push_back('\n');
    if (!parts.signedHeaders.empty()) parts.signedHeaders.push_back(';');
    parts.signedHeaders.append(name);
  }
  // Each header line has already ended in a newline, so this one makes the blank line the format
  // requires before the list of signed names.
  cr.push_back('\n');
  cr.append(parts.signedHeaders).push_back('\n');
  cr.append(request.payloadHash);

  parts.scope.reserve(64);
  // For example "19941106/eu-west-1/s3/aws4_request". The scope must name the same day, region and
  // service as the key derivation below.
  parts.scope.append(dateStamp).append("/").append(region).append("/").append(service).append("/aws4_request");

  std::string& sts = parts.stringToSign;
  sts.reserve(160);
  sts.append(kAlgorithm).push_back('\n');
  sts.append(parts.amzDate).push_back('\n');
  sts.append(parts.scope).push_back('\n');
  sts.append(lowercaseHex(DriveSHA256::hash(std::string_view(cr))));

  Digest32 key = signingKeys().keyFor(credentials.secretAccessKey, dateStamp, region, service);
  parts.signature = lowercaseHex(DriveHMAC::sha256(asText(key), sts));
  // Clears this call's copy; the cache keeps its own.
  OPENSSL_cleanse(key.data(), key.size());
  return parts;
}

SigV4Signer::Headers SigV4Signer::sign(const Request& request, platform::Date at) const {
  Parts parts = canonical(request, at);
  // The caller's headers go out with their values as given; the lowercased names and cleaned
  // values serve the signature alone.
  Headers out = request.headers;
  out["x-amz-date"] = parts.amzDate;
  out["x-amz-content-sha256"] = request.payloadHash;
  std::string authorization;
  authorization.reserve(256);
  authorization.append(kAlgorithm)
      .append(" Credential=")
      .append(credentials.accessKeyId)
      .append("/")
      .append(parts.scope)
      .append(", SignedHeaders=")
      .append(parts.signedHeaders)
      .append(", Signature=")
      .append(parts.signature);
  out["Authorization"] = std::move(authorization);
  return out;
}

}  // namespace VabeKit
