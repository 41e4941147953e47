#pragma once
// AWS Signature Version 4, header form, for every request to the object store.
// A pure value: given a request's parts and a date it gives the headers to send.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveS3Credentials.h"
#include "platform/foundation/Date.h"

namespace VabeKit {

struct SigV4Signer {
  using Headers = std::map<std::string, std::string>;
  using QueryPairs = std::vector<std::pair<std::string, std::string>>;

  struct Request {
    std::string method;       // as sent, e.g. "GET"
    std::string host;         // as sent, with ":port" when the endpoint names one
    std::string encodedPath;  // exactly as the URL carries it; may be empty
    QueryPairs query;         // not encoded, any order
    Headers headers;          // besides the ones the signer adds
    std::string payloadHash;  // lowercase hex SHA-256 of the body

    bool operator==(const Request&) const = default;
  };

  struct Parts {
    std::string amzDate;
    std::string scope;
    std::string canonicalRequest;
    std::string stringToSign;
    std::string signedHeaders;
    std::string signature;

    bool operator==(const Parts&) const = default;
  };

  DriveS3Credentials credentials;
  std::string region;
  std::string service;

  SigV4Signer(DriveS3Credentials credentials, std::string region, std::string service)
      : credentials(std::move(credentials)), region(std::move(region)), service(std::move(service)) {}

  // The request's headers unchanged plus "x-amz-date", "x-amz-content-sha256"
  // and "Authorization". Throws DriveS3Error when a header name is not an HTTP
  // token or a name or value holds CR, LF or NUL, or when two names differ only
  // in case: such a request must never reach the wire.
  Headers sign(const Request& request, platform::Date at) const;
  Parts canonical(const Request& request, platform::Date at) const;

  static std::string uriEncode(std::string_view text);
  static std::string uriEncodePath(std::string_view path);
  static std::string canonicalQuery(const QueryPairs& pairs);
  static std::string amzDate(platform::Date date);
  // The key derived from the secret for one day, region and service.
  static Digest32 signingKey(std::string_view secret, std::string_view dateStamp, std::string_view region,
                             std::string_view service);

  // Lowercase names that are never signed: proxies and the HTTP stack may change them.
  static const std::set<std::string, std::less<>>& unsignedHeaders();
  static constexpr std::string_view unsignedPayload = "UNSIGNED-PAYLOAD";
};

}  // namespace VabeKit
