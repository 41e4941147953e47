#pragma once
// Request authentication for the fake Drive endpoint: Signature Version 4 in the header form and as
// a presigned URL, the x-amz-content-sha256 payload check, aws-chunked bodies and Content-MD5.
// Also a signer, so that tests can drive the fake with raw HTTP requests.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "VabeKit/client/DriveS3Credentials.h"
#include "platform/foundation/Date.h"

namespace testsupport::fake {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The parts of a received request that its signature covers.
struct ReceivedRequest {
  std::string method;
  std::string rawPath;  // as sent, still percent-encoded
  QueryPairs query;     // decoded, in the order sent
  // All values of a header joined with ",", by lowercase name; nothing when absent.
  std::function<std::optional<std::string>(const std::string&)> header;
  std::vector<std::string> headerNames;  // lowercase names of every header received
};

struct Refusal {
  int status = 0;
  std::string code;
  std::string message;
  std::vector<std::pair<std::string, std::string>> extra;  // more elements of the error document
};

// What a successful authentication established, for checking the body afterwards.
struct Authenticated {
  std::string payloadHash;  // the x-amz-content-sha256 value, or "UNSIGNED-PAYLOAD" for a presigned URL
  std::string amzDate;
  std::string scope;
  std::string signature;
  std::string signingKey;   // raw bytes; only for aws-chunked chunk signatures
  std::string accessKeyId;  // the key that signed
};

struct AuthSettings {
  std::string accessKeyId;
  std::string secretAccessKey;
  bool verifySignatures = true;
  bool verifyPayloadHashes = true;
  bool allowUnsignedPayloads = true;
  std::map<std::string, std::string> moreKeys{};  // access key id -> secret, besides the one above
};

// Checks who sent the request; gives a refusal or what the body check needs.
std::variant<Authenticated, Refusal> authenticate(const ReceivedRequest& request, const AuthSettings& settings);

// Checks the body against the payload hash (decoding aws-chunked framing) and Content-MD5; gives the
// object bytes, or a refusal.
std::variant<std::string, Refusal> checkPayload(const ReceivedRequest& request, const Authenticated& auth,
                                                std::string body, const AuthSettings& settings);

// Percent-encoding as Signature Version 4 wants it: every byte but A-Z a-z 0-9 - . _ ~.
std::string uriEncode(const std::string& text);
// The same for each "/"-separated segment, keeping the slashes.
std::string uriEncodePath(const std::string& path);
std::string percentDecode(const std::string& text, bool plusIsSpace);
QueryPairs parseQuery(const std::string& rawQuery);

std::string canonicalQuery(const QueryPairs& pairs);
std::string signingKey(const std::string& secret, const std::string& dateStamp, const std::string& region,
                       const std::string& service);
std::string amzDate(platform::Date date);

// Signs a request in the header form for tests: gives the headers to add ("x-amz-date",
// "x-amz-content-sha256", "Authorization"). `headers` are the other headers sent, "host" included.
std::map<std::string, std::string> signForTests(const std::string& method, const std::string& rawPath,
                                                const QueryPairs& query,
                                                const std::map<std::string, std::string>& headers,
                                                const std::string& payloadHash,
                                                const VabeKit::DriveS3Credentials& credentials,
                                                platform::Date date, const std::string& region = "auto");

}  // namespace testsupport::fake
