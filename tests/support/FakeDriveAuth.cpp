/*
 * Verifies AWS Signature Version 4 requests for a fake S3-style endpoint and signs requests for
 * tests. A request first goes to authenticate, which picks the header or the presigned-URL reader;
 * both fill a Signing and hand it to verify, which recomputes the signature. The Authenticated it
 * returns must then be passed to checkPayload with the body, because the payload hash, the date,
 * the scope, the signature and the derived key found there drive the body checks and the chunk
 * signature chain. signForTests builds the same canonical text from the client's side, using the
 * same encoding, query and key helpers, so a change to one of those helpers affects signing and
 * checking alike. There is no shared state: results travel in return values, and failures come
 * back as a Refusal value.
 */
#include "support/FakeDriveAuth.h"

#include <curl/curl.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <variant>

#include "VabeKit/model/DriveDigest.h"
#include "support/FakeDriveStore.h"

namespace testsupport::fake {

namespace {

constexpr std::string_view algorithm = "AWS4-HMAC-SHA256";
// These four values may stand in x-amz-content-sha256 in place of a digest. checkPayload compares
// the whole header value with them, so case and spelling must match exactly.
constexpr std::string_view unsignedPayload = "UNSIGNED-PAYLOAD";
constexpr std::string_view streamingSigned = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD";
constexpr std::string_view streamingSignedTrailer = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER";
constexpr std::string_view streamingUnsignedTrailer = "STREAMING-UNSIGNED-PAYLOAD-TRAILER";

// Text made of blanks and tabs alone gives an empty string; without that early return, begin would
// be npos and substr would throw.
std::string trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// Empty pieces are kept: "/a//b" cut at "/" gives "", "a", "", "b", and empty text gives one empty
// piece. uriEncodePath depends on this to rebuild leading and doubled slashes.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    auto cut = text.find(separator, start);
    pieces.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return pieces;
}

// Blanks and tabs collapse to one blank, and vanish at both ends.
std::string canonicalValue(const std::string& value) {
  std::string out;
  bool pendingBlank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // A blank is only noted here and written when the next visible character arrives. Leading
      // blanks are dropped because out is still empty, and trailing ones because no character
      // follows: "  a \t b " becomes "a b".
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += c;
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) { return VabeKit::lowercaseHex(VabeKit::DriveSHA256::hash(bytes)); }

// Returns the raw digest, not hex, because signingKey feeds each result into the next step as a
// key. The length is passed explicitly since a digest may contain zero bytes.
std::string hmac(const std::string& key, const std::string& message) {
  auto digest = VabeKit::DriveHMAC::sha256(key, message);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string hmacHex(const std::string& key, const std::string& message) {
  auto digest = VabeKit::DriveHMAC::sha256(key, message);
  return VabeKit::lowercaseHex(digest);
}

// CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must be found equal
// first. Its running time does not depend on where the texts differ.
bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool isLowerHex64(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Refusal refusal(int status, std::string code, std::string message,
                std::vector<std::pair<std::string, std::string>> extra = {}) {
  return Refusal{status, std::move(code), std::move(message), std::move(extra)};
}

// The common form into which fromHeader and fromQuery bring their differently placed signing
// fields, so that verify needs to know nothing about where they came from. The texts are held as
// the client sent them, and verify and checkPayload judge them later.
struct Signing {
  std::string accessKeyId;
  std::string dateStamp;
  std::string region;
  std::string service;
  std::vector<std::string> signedHeaders;
  std::string signature;
  std::string amzDate;
  std::string payloadHash;
  QueryPairs query;  // what the signature covers
};

// Headers appear in the order the client listed them in SignedHeaders; they are not sorted here. A
// listed header that was not received counts as an empty value, and its name goes to missingHeader
// so that verify can mention it. Each header line ends in a newline and one more follows the
// block, which gives the blank line the format requires before the signed list.
std::string canonicalRequest(const ReceivedRequest& request, const Signing& signing, const std::string& path,
                             std::string& missingHeader) {
  std::string headerBlock;
  for (const auto& name : signing.signedHeaders) {
    auto value = request.header(name);
    if (!value) missingHeader = name;
    headerBlock += name + ":" + canonicalValue(value.value_or("")) + "\n";
  }
  std::string signedList;
  for (const auto& name : signing.signedHeaders) signedList += (signedList.empty() ? "" : ";") + name;
  return request.method + "\n" + (path.empty() ? "/" : path) + "\n" + canonicalQuery(signing.query) + "\n" +
         headerBlock + "\n" + signedList + "\n" + signing.payloadHash;
}

// The checks run from cheap to costly: known key, date, service, signed headers, then the
// signature itself. Everything before the signature comparison applies even when verifySignatures
// is off.
std::variant<Authenticated, Refusal> verify(const ReceivedRequest& request, const Signing& signing,
                                            const AuthSettings& settings) {
  // When the id equals settings.accessKeyId, other may be the end iterator. The secret lookup
  // further down therefore tests the main id first and dereferences other only if that fails,
  // which this refusal has made valid. The main key also wins if moreKeys repeats its id.
  const auto other = settings.moreKeys.find(signing.accessKeyId);
  if (signing.accessKeyId != settings.accessKeyId && other == settings.moreKeys.end()) {
    return refusal(403, "InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist in our records.",
                   {{"AWSAccessKeyId", signing.accessKeyId}});
  }
  // A stamp such as 20240102T030405Z has 16 characters, and its first eight must equal the
  // credential's date, here 20240102. This also forces the date stamp to be exactly eight
  // characters long.
  if (signing.amzDate.size() != 16 || signing.amzDate.compare(0, 8, signing.dateStamp) != 0) {
    return refusal(400, "AuthorizationHeaderMalformed",
                   "The authorization header is malformed; the credential date does not match X-Amz-Date.");
  }
  if (signing.service != "s3") {
    return refusal(400, "AuthorizationHeaderMalformed", "The authorization header is malformed; the service must be s3.");
  }
  std::set<std::string> signedSet(signing.signedHeaders.begin(), signing.signedHeaders.end());
  if (!signedSet.count("host")) {
    return refusal(403, "AccessDenied", "The host header must be signed.");
  }
  // Collects every received x-amz- header missing from the signed list, joined by commas, so the
  // refusal can name them all at once. It applies to presigned URLs too: an x-amz-content-sha256
  // header sent along with one must be signed.
  std::string unsignedAmz;
  for (const auto& name : request.headerNames) {
    if (name.rfind("x-amz-", 0) == 0 && !signedSet.count(name)) unsignedAmz += (unsignedAmz.empty() ? "" : ",") + name;
  }
  if (!unsignedAmz.empty()) {
    return refusal(403, "AccessDenied", "There were headers present in the request which were not signed",
                   {{"HeadersNotSigned", unsignedAmz}});
  }

  std::string scope = signing.dateStamp + "/" + signing.region + "/" + signing.service + "/aws4_request";
  const std::string& secret = signing.accessKeyId == settings.accessKeyId ? settings.secretAccessKey : other->second;
  std::string key = signingKey(secret, signing.dateStamp, signing.region, signing.service);
  // Built before the signature is compared, so that switching verifySignatures off still hands
  // checkPayload a complete value, the derived key included.
  Authenticated done{signing.payloadHash, signing.amzDate, scope, signing.signature, key, signing.accessKeyId};
  if (!settings.verifySignatures) return done;

  // The path as sent is what a client signs; a client that encodes a little differently still
  // passes when the canonical encoding of the decoded path matches.
  std::vector<std::string> paths{request.rawPath};
  // For a raw path "/a!b" the second candidate is "/a%21b". A plus sign is not turned into a
  // blank, since that rule belongs to queries. The second candidate is added only if it differs,
  // which saves a repeated computation.
  std::string reencoded = uriEncodePath(percentDecode(request.rawPath, false));
  if (reencoded != request.rawPath) paths.push_back(reencoded);
  std::string firstCanonical, firstStringToSign, missingHeader;
  for (const auto& path : paths) {
    std::string canonical = canonicalRequest(request, signing, path, missingHeader);
    std::string stringToSign = std::string(algorithm) + "\n" + signing.amzDate + "\n" + scope + "\n" + sha256Hex(canonical);
    if (sameText(hmacHex(key, stringToSign), signing.signature)) return done;
    // Only the first attempt is kept, so the refusal shows the canonical request for the path as
    // it was sent, which is what a client can compare with its own.
    if (firstCanonical.empty()) {
      firstCanonical = canonical;
      firstStringToSign = stringToSign;
    }
  }
  std::string message = "The request signature we calculated does not match the signature you provided.";
  if (!missingHeader.empty()) message += " The signed header " + missingHeader + " was not sent.";
  return refusal(403, "SignatureDoesNotMatch", message,
                 {{"AWSAccessKeyId", signing.accessKeyId},
                  {"StringToSign", firstStringToSign},
                  {"SignatureProvided", signing.signature},
                  {"CanonicalRequest", firstCanonical}});
}

// Expects exactly five parts, as in KEY/20240102/auto/s3/aws4_request. An access key id containing
// a slash makes more parts and is refused. On failure signing is left untouched.
bool parseCredential(const std::string& credential, Signing& signing) {
  auto parts = split(credential, '/');
  if (parts.size() != 5 || parts[4] != "aws4_request") return false;
  signing.accessKeyId = parts[0];
  signing.dateStamp = parts[1];
  signing.region = parts[2];
  signing.service = parts[3];
  return true;
}

std::variant<Authenticated, Refusal> fromHeader(const ReceivedRequest& request, const std::string& authorization,
                                                const AuthSettings& settings) {
  // The blank after the algorithm name is part of the match, and the substr below skips it with
  // the + 1. A longer algorithm name that merely begins the same way is therefore refused.
  if (authorization.rfind(std::string(algorithm) + " ", 0) != 0) {
    return refusal(400, "InvalidRequest",
                   "The authorization mechanism you have provided is not supported. Please use AWS4-HMAC-SHA256.");
  }
  Signing signing;
  std::map<std::string, std::string> fields;
  // Pieces are trimmed, so the fields may be separated by "," or ", ". Each is cut at its first
  // "=", pieces without one are ignored, and a repeated field keeps its last value.
  for (const auto& piece : split(authorization.substr(algorithm.size() + 1), ',')) {
    std::string item = trim(piece);
    auto eq = item.find('=');
    if (eq != std::string::npos) fields[item.substr(0, eq)] = item.substr(eq + 1);
  }
  // The presence tests come first, so parseCredential runs only when all three fields exist.
  if (!fields.count("Credential") || !fields.count("SignedHeaders") || !fields.count("Signature") ||
      !parseCredential(fields["Credential"], signing)) {
    return refusal(400, "AuthorizationHeaderMalformed", "The authorization header is malformed.");
  }
  signing.signedHeaders = split(fields["SignedHeaders"], ';');
  signing.signature = fields["Signature"];
  auto date = request.header("x-amz-date");
  if (!date) return refusal(403, "AccessDenied", "AWS authentication requires a valid Date or x-amz-date header");
  signing.amzDate = *date;
  auto payload = request.header("x-amz-content-sha256");
  if (!payload) {
    return refusal(400, "InvalidRequest", "Missing required header for this request: x-amz-content-sha256");
  }
  // Taken over unexamined: here it is only text that the signature covers. Whether it is a known
  // form and fits the body is decided by checkPayload.
  signing.payloadHash = *payload;
  signing.query = request.query;
  return verify(request, signing, settings);
}

// A signature cannot cover itself, so X-Amz-Signature is the one parameter held back from
// signing.query; the others, including those without the X-Amz- prefix, are signed.
std::variant<Authenticated, Refusal> fromQuery(const ReceivedRequest& request, const AuthSettings& settings) {
  std::map<std::string, std::string> fields;
  Signing signing;
  for (const auto& [name, value] : request.query) {
    if (name == "X-Amz-Signature") {
      signing.signature = value;
    } else {
      if (name.rfind("X-Amz-", 0) == 0) fields[name] = value;
      signing.query.emplace_back(name, value);
    }
  }
  // Indexing the map creates an empty entry for an absent name, so missing and empty parameters
  // get the same refusal here and below.
  if (fields["X-Amz-Algorithm"] != algorithm) {
    return refusal(400, "AuthorizationQueryParametersError", "X-Amz-Algorithm only supports \"AWS4-HMAC-SHA256\"");
  }
  if (signing.signature.empty() || !parseCredential(fields["X-Amz-Credential"], signing) ||
      fields["X-Amz-SignedHeaders"].empty() || fields["X-Amz-Date"].empty()) {
    return refusal(400, "AuthorizationQueryParametersError", "The presigned URL lacks a signing parameter.");
  }
  signing.signedHeaders = split(fields["X-Amz-SignedHeaders"], ';');
  signing.amzDate = fields["X-Amz-Date"];
  // A presigned URL may come without the payload header. The unsigned marker then takes its place
  // both in the canonical request and in checkPayload, where allowUnsignedPayloads decides whether
  // it passes.
  signing.payloadHash = request.header("x-amz-content-sha256").value_or(std::string(unsignedPayload));
  return verify(request, signing, settings);
}

// Reads aws-chunked framing; checks each chunk's signature when the framing is signed.
std::variant<std::string, Refusal> decodeChunks(const std::string& body, const Authenticated& auth, bool signedChunks,
                                                bool checkSignatures) {
  // As an example without signatures, "5\r\nhello\r\n0\r\n\r\n" is read as size 5 with data from
  // offset 3 to 8, then a closing line break that moves pos to 10, where size 0 ends the loop and
  // "hello" is returned.
  std::string out;
  // The chain of chunk signatures starts from the request's own signature. Each later chunk signs
  // the one before it, so chunks that are reordered, dropped or taken from another request no
  // longer match.
  std::string previous = auth.signature;
  std::size_t pos = 0;
  const std::string emptyHex(VabeKit::DriveSHA256::emptyHex);
  while (true) {
    auto lineEnd = body.find("\r\n", pos);
    if (lineEnd == std::string::npos) return refusal(400, "IncompleteBody", "The aws-chunked body ends early.");
    std::string line = body.substr(pos, lineEnd - pos);
    auto semicolon = line.find(';');
    // Without a semicolon the position is npos and substr takes the whole line, which is how
    // unsigned framing is read. The size is hexadecimal, so "10" means 16 bytes.
    std::string sizeText = line.substr(0, semicolon);
    std::string chunkSignature;
    if (semicolon != std::string::npos) {
      std::string extension = line.substr(semicolon + 1);
      if (extension.rfind("chunk-signature=", 0) == 0) chunkSignature = extension.substr(16);
    }
    char* end = nullptr;
    unsigned long long size = std::strtoull(sizeText.c_str(), &end, 16);
    // The bound on size also protects the addition below: no chunk can be larger than the whole
    // body, so dataStart + size cannot wrap around. A number too large for strtoull comes back as
    // the largest value and is refused here as well.
    if (sizeText.empty() || *end != '\0' || size > body.size()) {
      return refusal(400, "InvalidChunkSizeError", "An aws-chunked chunk size cannot be read.");
    }
    std::size_t dataStart = lineEnd + 2;
    if (dataStart + size > body.size()) return refusal(400, "IncompleteBody", "The aws-chunked body ends early.");
    std::string_view data(body.data() + dataStart, size);
    // Stands before the test for size 0, so the empty closing chunk has its signature checked too.
    // A chunk without a signature leaves chunkSignature empty and fails the comparison.
    if (signedChunks && checkSignatures) {
      std::string stringToSign = "AWS4-HMAC-SHA256-PAYLOAD\n" + auth.amzDate + "\n" + auth.scope + "\n" + previous +
                                 "\n" + emptyHex + "\n" + sha256Hex(data);
      std::string expected = hmacHex(auth.signingKey, stringToSign);
      if (!sameText(expected, chunkSignature)) {
        return refusal(403, "SignatureDoesNotMatch", "The chunk signature we calculated does not match the one provided.");
      }
      previous = chunkSignature;
    }
    if (size == 0) break;  // trailers, if any, follow; they are not kept
    out.append(data);
    pos = dataStart + size;
    // pos is at most body.size() after the length test above, so compare cannot throw; at the very
    // end it sees an empty text and the body is refused.
    if (body.compare(pos, 2, "\r\n") != 0) return refusal(400, "IncompleteBody", "An aws-chunked chunk is not closed.");
    pos += 2;
  }
  return out;
}

// Empty text and lengths that are not a multiple of four are refused before decoding, because each
// group of four characters yields three bytes.
std::optional<std::string> base64Decode(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int count = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                              reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (count < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, so they have to be cut off by hand. A
  // 24-character Content-MD5 ending in "==" decodes to 18 bytes, and removing 2 leaves the 16 of
  // an MD5 digest.
  std::size_t padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : (text.back() == '=' ? 1 : 0);
  out.resize(static_cast<std::size_t>(count) - padding);
  return out;
}

}  // namespace

std::string uriEncode(const std::string& text) {
  // curl allocates the result, so it must be released with curl_free, which the unique_ptr does on
  // every path. A failed escape returns null and becomes an empty string. For empty text the
  // length is 0, which tells curl to use strlen; this works because data() is terminated.
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

std::string uriEncodePath(const std::string& path) {
  std::string out;
  bool first = true;
  for (const auto& segment : split(path, '/')) {
    if (!first) out += '/';
    out += uriEncode(segment);
    first = false;
  }
  return out;
}

// Query text is decoded with plusIsSpace set and paths without it: "a+b" becomes "a b" in a query
// but stays "a+b" in a path.
std::string percentDecode(const std::string& text, bool plusIsSpace) {
  return httplib::detail::decode_url(text, plusIsSpace);
}

// Splitting comes before decoding, so an encoded "&" or "=" inside a value does not cut it.
// "a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, "x=y"): empty pieces are skipped, and only the
// first "=" separates.
QueryPairs parseQuery(const std::string& rawQuery) {
  QueryPairs pairs;
  if (rawQuery.empty()) return pairs;
  for (const auto& piece : split(rawQuery, '&')) {
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string name = piece.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
    pairs.emplace_back(percentDecode(name, true), percentDecode(value, true));
  }
  return pairs;
}

// Encoding must come before sorting, because the order is that of the encoded text: ":" sorts
// after "0", but its encoded form "%3A" sorts before it. Equal names are ordered by value, so (b,
// 2), (a, "x y"), (a, 1) gives "a=1&a=x%20y&b=2".
std::string canonicalQuery(const QueryPairs& pairs) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(pairs.size());
  for (const auto& [name, value] : pairs) encoded.emplace_back(uriEncode(name), uriEncode(value));
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) out += (out.empty() ? "" : "&") + name + "=" + value;
  return out;
}

// Each step's raw digest is the key of the next, so the order of date, region and service matters.
// The result depends on nothing else in the request and can sign any number of chunks under the
// same scope.
std::string signingKey(const std::string& secret, const std::string& dateStamp, const std::string& region,
                       const std::string& service) {
  std::string key = hmac("AWS4" + secret, dateStamp);
  key = hmac(key, region);
  key = hmac(key, service);
  return hmac(key, "aws4_request");
}

std::string amzDate(platform::Date date) {
  // floor rounds down where a plain cast would round towards zero. Half a second before 1970 thus
  // becomes -1 and prints as 19691231T235959Z instead of the first second of 1970.
  auto seconds = static_cast<std::time_t>(std::floor(platform::secondsSince1970(date)));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[80];  // room for any int the format could print
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// An Authorization header takes precedence, even if the URL carries signing parameters too.
// Otherwise the mere presence of X-Amz-Algorithm marks a presigned URL, and its value is judged in
// fromQuery.
std::variant<Authenticated, Refusal> authenticate(const ReceivedRequest& request, const AuthSettings& settings) {
  if (auto authorization = request.header("authorization")) return fromHeader(request, *authorization, settings);
  for (const auto& [name, value] : request.query) {
    if (name == "X-Amz-Algorithm") return fromQuery(request, settings);
  }
  return refusal(403, "AccessDenied", "Access Denied: the request is not signed.");
}

// The payload hash selects one of four treatments: a digest to compare, the unsigned marker,
// chunked framing to remove, or a refusal. A digest with uppercase letters is not recognised and
// falls into the last.
std::variant<std::string, Refusal> checkPayload(const ReceivedRequest& request, const Authenticated& auth,
                                                std::string body, const AuthSettings& settings) {
  const std::string& hash = auth.payloadHash;
  if (isLowerHex64(hash)) {
    if (settings.verifyPayloadHashes) {
      std::string computed = sha256Hex(body);
      if (computed != hash) {
        return refusal(400, "XAmzContentSHA256Mismatch",
                       "The provided 'x-amz-content-sha256' header does not match what was computed.",
                       {{"ClientComputedContentSHA256", hash}, {"S3ComputedContentSHA256", computed}});
      }
    }
  } else if (hash == unsignedPayload) {
    if (!settings.allowUnsignedPayloads) return refusal(403, "AccessDenied", "Unsigned payloads are not accepted here.");
  } else if (hash == streamingSigned || hash == streamingSignedTrailer || hash == streamingUnsignedTrailer) {
    if (hash == streamingUnsignedTrailer && !settings.allowUnsignedPayloads) {
      return refusal(403, "AccessDenied", "Unsigned payloads are not accepted here.");
    }
    // Only the unsigned trailer form has chunks without signatures; the other two streaming forms
    // are checked unless verifySignatures is off.
    auto decoded = decodeChunks(body, auth, hash != streamingUnsignedTrailer, settings.verifySignatures);
    if (auto* refused = std::get_if<Refusal>(&decoded)) return *refused;
    body = std::move(std::get<std::string>(decoded));
    auto declared = request.header("x-amz-decoded-content-length");
    // The header is compared as text with the decoded size, not the framed one: for "hello" it
    // must read "5", and "05" is refused.
    if (!declared || *declared != std::to_string(body.size())) {
      return refusal(400, "IncompleteBody", "The body does not match x-amz-decoded-content-length.");
    }
  } else {
    return refusal(400, "InvalidArgument",
                   "x-amz-content-sha256 must be UNSIGNED-PAYLOAD, a STREAMING-* value, or a valid sha256 value.");
  }

  // Runs after any chunk framing has been removed, so the MD5 covers the object bytes and not the
  // framed body.
  if (auto contentMD5 = request.header("content-md5")) {
    auto digest = base64Decode(trim(*contentMD5));
    if (!digest || digest->size() != 16) return refusal(400, "InvalidDigest", "The Content-MD5 you specified was invalid.");
    if (*digest != md5Raw(body)) {
      return refusal(400, "BadDigest", "The Content-MD5 you specified did not match what we received.");
    }
  }
  return body;
}

// rawPath is signed exactly as given, so it should be the path that is actually sent. headers must
// include the host, since verify refuses a request whose host is unsigned.
std::map<std::string, std::string> signForTests(const std::string& method, const std::string& rawPath,
                                                const QueryPairs& query,
                                                const std::map<std::string, std::string>& headers,
                                                const std::string& payloadHash,
                                                const VabeKit::DriveS3Credentials& credentials, platform::Date date,
                                                const std::string& region) {
  std::string stamp = amzDate(date);
  // The map keeps the lowercase names sorted, which fixes the order of both the header block and
  // the signed list. Names differing only in case fall together, and the date and payload hash set
  // below replace any passed in.
  std::map<std::string, std::string> lowered;
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    lowered[lower] = value;
  }
  lowered["x-amz-date"] = stamp;
  lowered["x-amz-content-sha256"] = payloadHash;
  // These headers stay out of both the block and the signed list, so their values may change in
  // transit without breaking the signature. None begins with x-amz-, so verify does not object to
  // their being unsigned.
  std::set<std::string> skipped{"authorization", "content-length", "user-agent", "accept-encoding", "connection",
                                "expect",        "transfer-encoding"};
  std::string block, signedList;
  for (const auto& [name, value] : lowered) {
    if (skipped.count(name)) continue;
    block += name + ":" + canonicalValue(value) + "\n";
    signedList += (signedList.empty() ? "" : ";") + name;
  }
  std::string canonical = method + "\n" + (rawPath.empty() ? "/" : rawPath) + "\n" + canonicalQuery(query) + "\n" +
                          block + "\n" + signedList + "\n" + payloadHash;
  std::string scope = stamp.substr(0, 8) + "/" + region + "/s3/aws4_request";
  std::string stringToSign = std::string(algorithm) + "\n" + stamp + "\n" + scope + "\n" + sha256Hex(canonical);
  std::string key = signingKey(credentials.secretAccessKey, stamp.substr(0, 8), region, "s3");
  return {{"x-amz-date", stamp},
          {"x-amz-content-sha256", payloadHash},
          {"Authorization", std::string(algorithm) + " Credential=" + credentials.accessKeyId + "/" + scope +
                                ", SignedHeaders=" + signedList + ", Signature=" + hmacHex(key, stringToSign)}};
}

}  // namespace testsupport::fake
